/*
 * Shows the save dialog for real and checks both what it looks like and what it answers. show_and
 * installs a watcher, then calls choose; the watcher's callback copies the dialog's properties
 * into an Observed and closes the dialog, which lets choose return. The tests then compare the
 * copy and the answer, and look for a chooser left on screen. A display is needed, so the suite
 * checks for one first.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk_save_dialog.hpp"
#include "support/gtk_dialog_watcher.hpp"

namespace yelt {
namespace {

using Outcome = platform::SaveDialogAnswer::Outcome;

GtkWidget* find_chooser() {
    return test_support::shown_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
}

// The four defaults are the opposite of what the first test expects, so a callback that did not
// run cannot pass for a correct dialog.
struct Observed {
    std::string title;
    std::string current_name;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool asks_before_overwriting = true;
    bool local_only = false;
    bool modal = false;
};

// Shows the dialog on this thread; once it is on screen, records what it looks like and does
// `act` to it, as the member would.
platform::SaveDialogAnswer show_and(const std::function<void(GtkDialog*)>& act,
                                    Observed& observed) {
    // The watcher must exist before choose is called: choose returns only with an answer, and the
    // answer comes from this callback.
    test_support::GtkDialogWatcher watcher(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* widget) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
        observed.title = gtk_window_get_title(GTK_WINDOW(widget));
        // GTK hands back a newly allocated string here, hence the copy and the g_free.
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        observed.current_name = name != nullptr ? name : "";
        g_free(name);
        observed.action = gtk_file_chooser_get_action(chooser);
        observed.asks_before_overwriting = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        observed.local_only = gtk_file_chooser_get_local_only(chooser);
        observed.modal = gtk_window_get_modal(GTK_WINDOW(widget));
        // Comes last, because answering may destroy the widget that the lines above read.
        act(GTK_DIALOG(widget));
    });
    platform::GtkSaveDialog dialog;
    return dialog.choose("Save original \u2014 choose a new filename", "report.pdf");
}

class GtkSaveDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(GtkSaveDialogTest, AsksForANewLocalFileWithTheProposedNameAndNoOverwriteQuestion) {
    Observed seen;
    auto answer = show_and([](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }, seen);
    EXPECT_EQ(seen.title, "Save original \u2014 choose a new filename");
    EXPECT_EQ(seen.current_name, "report.pdf");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_FALSE(seen.asks_before_overwriting);
    EXPECT_TRUE(seen.local_only);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(answer.outcome, Outcome::cancelled);
    EXPECT_EQ(find_chooser(), nullptr);  // gone once answered
}

TEST_F(GtkSaveDialogTest, ClosingWithoutChoosingCancels) {
    const std::pair<const char*, std::function<void(GtkDialog*)>> cancels[] = {
        {"Cancel",
         [](GtkDialog* d) {
             gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
         }},
        {"Escape",
         [](GtkDialog* d) {
             // Runs the key binding directly, so no key event or keyboard focus is needed.
             gtk_bindings_activate(G_OBJECT(d), GDK_KEY_Escape, GdkModifierType(0));
         }},
        {"close",
         [](GtkDialog* d) {
             // Takes the path of the window's close button: a delete event, not a response sent by
             // the test.
             gtk_window_close(GTK_WINDOW(d));
         }},
    };
    for (const auto& [how, act] : cancels) {
        SCOPED_TRACE(how);
        Observed seen;
        auto answer = show_and(act, seen);
        EXPECT_EQ(answer.outcome, Outcome::cancelled);
        EXPECT_TRUE(answer.path.empty());
        EXPECT_EQ(find_chooser(), nullptr);
    }
}

}  // namespace
}  // namespace yelt
