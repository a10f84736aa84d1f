/*
 * Checks how a proposed filename becomes the default name offered for saving, and how the result
 * of a Save dialog becomes a DialogAnswer. The name tests compare tables of input and expected
 * output. The dialog test tells a scripted dialog its outcome before each call to
 * show_save_dialog, then looks at what the dialog was shown.
 */
#include "original_save/begin_save.hpp"

#include <gtest/gtest.h>

#include "support/scripted_save_dialog.hpp"

namespace yelt::original_save {
namespace {

using test_support::ScriptedSaveDialog;

TEST(SaveDialogNames, TheProposedNameIsMadeIntoAnAcceptableDefault) {
    // Trailing dots and spaces are dropped, so "report. ." gives "report". A device name, in
    // either case and with or without an extension, a name with nothing left, and one of 256
    // characters all fall back to "original".
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"a<b>.pdf", "a_b_.pdf"},
        {"q:\"x\"|y?*.txt", "q__x__y__.txt"},
        {"report. .", "report"},
        {"report  ", "report"},
        {"CON.txt", "original"},
        {"LPT1", "original"},
        {"...", "original"},
        {"nul", "original"},
        {std::string(256, 'n'), "original"},
        {"r\u00E9sum\u00E9 \U0001F4C4.pdf", "r\u00E9sum\u00E9 \U0001F4C4.pdf"},
    };
    for (const auto& [proposed, offered] : cases) {
        SCOPED_TRACE(proposed);
        EXPECT_EQ(default_dialog_name(proposed), offered);
    }
}

TEST(SaveDialogNames, SanitisingReplacesEachRefusedCharacterByOneUnderscore) {
    // Trailing dots and spaces stay here, unlike in the default name. U+0085 takes two bytes in
    // UTF-8 yet gives one underscore, and U+00A0, just past the control range, is kept.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a\0b", 3), "a_b"},
        {"a\tb\x7F"
         "c",
         "a_b_c"},
        {"a\u0085b\u009Fc", "a_b_c"},
        {"a\u00A0b", "a\u00A0b"},
        {"<>:\"/\\|?*", "_________"},
        {"trailing. ", "trailing. "},
    };
    for (const auto& [name, sanitised] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sanitize_dialog_filename(name), sanitised);
    }
}

TEST(SaveDialogAnswers, WhatTheMemberDidBecomesTheAnswer) {
    using Outcome = ScriptedSaveDialog::Outcome;
    ScriptedSaveDialog dialog;
    dialog.choose_path("/home/member/Documents/a.pdf");
    EXPECT_EQ(show_save_dialog(dialog, "a.pdf"),
              DialogAnswer(std::filesystem::path("/home/member/Documents/a.pdf")));
    // Cancelling is a value without a path, not an error.
    const std::pair<Outcome, DialogAnswer> cases[] = {
        {Outcome::cancelled, DialogAnswer(std::nullopt)},
        {Outcome::unusable, DialogAnswer(std::unexpected(std::string(invalid_save_destination)))},
        {Outcome::could_not_open,
         DialogAnswer(std::unexpected(std::string(dialog_could_not_open)))},
    };
    for (const auto& [outcome, answer] : cases) {
        dialog.answer(outcome);
        EXPECT_EQ(show_save_dialog(dialog, "a.pdf"), answer);
    }
    for (const auto& shown : dialog.shown()) {
        EXPECT_EQ(shown.title, "Save original \u2014 choose a new filename");
        EXPECT_EQ(shown.default_name, "a.pdf");
    }
}

}  // namespace
}  // namespace yelt::original_save
