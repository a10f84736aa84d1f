/*
 * Runs the save commands in a headless application, from the scripted dialog through the chunks to
 * the finished file. Begin reserves a session, shows the dialog and stages the chosen file; write
 * and finish then use the session id it returned. Original and import saves share one store, while
 * exports have another, so one kind can be blocked or poisoned without the other. Most tests go
 * through the dispatch; the last ones call command bodies and window steps directly. Store locks
 * taken by a test are released before the next command runs.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "headless_save_fixture.hpp"
#include "original_save/begin_save.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/save_staging.hpp"
#include "original_save/store/save_store.hpp"
#include "save_flow_fixture.hpp"
#include "support/headless_app.hpp"
#include "support/run_task.hpp"
#include "support/scripted_save_dialog.hpp"

namespace yelt::original_save::test {
namespace {

using test_support::HeadlessApp;
using test_support::ScriptedSaveDialog;
using window::InvokeAnswer;
using Outcome = ScriptedSaveDialog::Outcome;

// Digest and length are taken from the same bytes, so a save that sends exactly these bytes passes
// the checks at the finish.
Json request(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    return {
        {"name", std::string(name)}, {"sha256", digest_of(bytes)}, {"byteLength", bytes.size()}};
}

// A call through the dispatch, answered from inside the command's task; its frame (holding a
// copy of the application handle) goes a moment later. This waits for that, so that the
// application never ends on a thread of its own runtime.
std::optional<InvokeAnswer> invoke_to_end(HeadlessApp& program, const std::string& command,
                                          Json payload) {
    auto handle = program.handle();
    // The baseline already includes the local `handle`, so the loop below waits only for
    // references added by the call. Taking it after the invoke could count the task's own copy and
    // end the wait too early.
    const auto baseline = handle.core().use_count();
    auto answer = program.invoke(command, std::move(payload));
    while (handle.core().use_count() > baseline) {
        std::this_thread::yield();
    }
    return answer;
}

class SaveCommands : public HeadlessSaveTest {
  protected:
    ExportSaves& exports() { return program.handle().state<ExportSaves>(); }

    std::size_t sessions(const SharedSaveStore& store) {
        auto locked = store->lock();
        // A poisoned store gives 99, a number no test here expects, so a comparison with 0 fails
        // instead of passing by accident.
        return locked ? (*locked)->sessions.size() : 99;
    }

    InvokeAnswer call(const std::string& command, Json payload) {
        auto answer = invoke_to_end(program, command, std::move(payload));
        EXPECT_TRUE(answer.has_value()) << command << " was not answered";
        return answer.value_or(InvokeAnswer{false, Json("unanswered")});
    }

    // Begins a save of `bytes` as Documents/<name> and gives the session id.
    std::string begin(const std::vector<std::uint8_t>& bytes, const std::string& name = "a.pdf") {
        // The dialog is told its answer before the command runs, because the command shows it and
        // waits for the outcome within the call.
        dialog->choose_path(documents / name);
        auto answer = call("begin_original_save", request(name, bytes));
        EXPECT_TRUE(answer.ok && answer.value.is_string()) << answer.value.dump();
        // On failure an empty id is returned, which callers can test for; the expectation above
        // has then reported the answer itself.
        return answer.value.is_string() ? answer.value.get<std::string>() : "";
    }
};

TEST_F(SaveCommands, ASaveRunsFromTheDialogThroughItsChunksToTheFinalFile) {
    // Sent in chunks of 65,536 this makes four: three full ones, 196,608 bytes together, and a
    // last one of 3,392.
    const auto bytes = pattern_bytes(200'000);
    const std::string id = begin(bytes, "Quarterly report.pdf");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;

    auto shown = dialog->shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].title, "Save original \u2014 choose a new filename");
    EXPECT_EQ(shown[0].default_name, "Quarterly report.pdf");
    std::thread::id loop;
    // The dialog must be shown on the window loop's thread. The loop notes its own thread id here,
    // and the next check compares it with the one the dialog recorded.
    ASSERT_TRUE(program.backend().run_on_loop([&] { loop = std::this_thread::get_id(); }));
    EXPECT_EQ(shown[0].thread, loop);

    for (std::size_t at = 0; at < bytes.size(); at += 65'536) {
        std::vector<std::uint8_t> chunk(bytes.begin() + at,
                                        bytes.begin() + std::min(bytes.size(), at + 65'536));
        ASSERT_EQ(call("write_original_save", {{"sessionId", id}, {"bytes", chunk}}),
                  (InvokeAnswer{true, Json(nullptr)}));
    }
    const fs::path saved = documents / "Quarterly report.pdf";
    EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}),
              (InvokeAnswer{true, Json(saved.native())}));
    EXPECT_EQ(file_text(saved), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"Quarterly report.pdf"});
    EXPECT_TRUE(fs::is_empty(recovery));
    EXPECT_EQ(sessions(originals().store), 0U);
}

TEST_F(SaveCommands, ADialogThatGivesNoDestinationLeavesNoSession) {
    const auto bytes = pattern_bytes(10);
    struct Case {
        const char* what;
        std::function<void()> script;
        InvokeAnswer answer;
    };
    // Cancelling is not an error: it answers with success and null, where a finished dialog would
    // give a session id. The other three outcomes are errors with their own texts.
    const Case cases[] = {
        {"cancelled", [&] { dialog->answer(Outcome::cancelled); }, {true, Json(nullptr)}},
        {"not a local file", [&] { dialog->answer(Outcome::unusable); },
         error(invalid_save_destination)},
        {"could not open", [&] { dialog->answer(Outcome::could_not_open); },
         error(dialog_could_not_open)},
        {"ended without an answer", [&] { dialog->fail_next(); }, error(original_dialog_closed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.script();
        EXPECT_EQ(call("begin_original_save", request("a.pdf", bytes)), c.answer);
        EXPECT_EQ(sessions(originals().store), 0U);
    }
    EXPECT_TRUE(fs::is_empty(documents));
    // The reservation went each time, so the next begin is accepted at once.
    EXPECT_FALSE(begin(bytes).empty());
}

TEST_F(SaveCommands, ASecondBeginWhileASaveIsOpenIsRefusedWithoutADialog) {
    const auto bytes = pattern_bytes(10);
    // A reservation of main, as a begin whose dialog is still open holds it.
    std::string open;
    {
        // The reservation is made directly in the store, which leaves it in the state before a
        // destination is known. The lock ends with this block so that the calls below can take it.
        auto store = originals().store->lock();
        ASSERT_TRUE(store.has_value());
        open = reserve_save_session(**store, "main").value();
    }
    EXPECT_EQ(call("begin_original_save", request("b.pdf", bytes)),
              error("Finish or cancel the current original download first."));
    // The import command meets the same refusal because it reserves in the same store as the
    // original one.
    EXPECT_EQ(call("begin_import_original_save", request("b.pdf", bytes)),
              error("Finish or cancel the current original download first."));
    EXPECT_TRUE(dialog->shown().empty());
    // A write or finish for it finds no destination, and ends it.
    EXPECT_EQ(call("write_original_save", {{"sessionId", open}, {"bytes", Json::array({1})}}),
              error(choose_destination_first));
    EXPECT_EQ(sessions(originals().store), 0U);
    // The other store is not held up by it.
    EXPECT_EQ(call("begin_export_save", request("b.pdf", bytes)), error(export_not_qualified));
}

TEST_F(SaveCommands, ImportsAndExportsAreNotQualifiedHere) {
    const auto bytes = pattern_bytes(10);
    dialog->choose_path(documents / "big.bin");
    EXPECT_EQ(call("begin_import_original_save", request("big.bin", bytes)),
              error(import_not_qualified));
    // An import gets as far as the dialog and is refused after a destination was chosen; the
    // session is dropped and nothing is written.
    EXPECT_EQ(dialog->shown().size(), 1U);
    EXPECT_TRUE(fs::is_empty(documents));
    EXPECT_EQ(sessions(originals().store), 0U);

    EXPECT_EQ(call("begin_export_save", request("e.csv", bytes)), error(export_not_qualified));
    // The count is still 1, so the export was refused without showing a dialog of its own.
    EXPECT_EQ(dialog->shown().size(), 1U);
    EXPECT_EQ(sessions(exports().store), 0U);
    for (const char* command : {"write_export_save", "finish_export_save"}) {
        SCOPED_TRACE(command);
        // One payload serves both commands: finish takes no bytes, and the extra key does not keep
        // it from reaching the session lookup.
        Json payload = {{"sessionId", std::string(32, '0')}, {"bytes", Json::array({1})}};
        EXPECT_EQ(call(command, payload), error("Original save session is no longer available."));
    }
}

TEST_F(SaveCommands, EachBeginChecksTheRequestAgainstItsOwnLimit) {
    const std::string digest(64, 'c');
    struct Case {
        const char* command;
        std::uint64_t length;
        bool accepted;
    };
    // Lengths come in pairs, the limit itself and one byte more, so a limit that is off by one or
    // taken from another command shows up. No data of that size is created, as begin looks at the
    // announced number alone.
    const Case cases[] = {
        {"begin_original_save", original_save_limit, true},
        {"begin_original_save", original_save_limit + 1, false},
        {"begin_import_original_save", import_original_save_limit, true},
        {"begin_import_original_save", import_original_save_limit + 1, false},
        {"begin_export_save", export_save_limit, true},
        {"begin_export_save", export_save_limit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.length));
        auto answer =
            call(c.command, {{"name", "x.bin"}, {"sha256", digest}, {"byteLength", c.length}});
        if (c.accepted) {
            // Past validation: the dialog (cancelled) or the export refusal answers.
            EXPECT_NE(answer, error(invalid_length_or_digest));
        } else {
            EXPECT_EQ(answer, error(invalid_length_or_digest));
        }
    }
    // The digest here is a single letter and the length 0, yet the answer is about the name: it is
    // checked ahead of them.
    EXPECT_EQ(call("begin_original_save", {{"name", ""}, {"sha256", "x"}, {"byteLength", 0}}),
              error(invalid_original_name));
    const auto refused =
        call("begin_original_save", {{"name", "a"}, {"sha256", digest}, {"byteLength", -1}});
    EXPECT_FALSE(refused.ok);
    // A negative length is refused too, but with another text, so it does not get as far as the
    // length check of the command.
    EXPECT_NE(refused, error(invalid_length_or_digest));
}

TEST_F(SaveCommands, AChosenFileThatExistsIsRefused) {
    std::ofstream(documents / "taken.pdf") << "keep";
    dialog->choose_path(documents / "taken.pdf");
    // The dialog can return a file that exists, so begin has to refuse it by itself. The content
    // check below shows that the file was not opened for overwriting.
    EXPECT_EQ(call("begin_original_save", request("taken.pdf", pattern_bytes(3))),
              error(destination_exists));
    EXPECT_EQ(file_text(documents / "taken.pdf"), "keep");
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"taken.pdf"});
    EXPECT_EQ(sessions(originals().store), 0U);
}

TEST_F(SaveCommands, AFailedFinishRemovesEverything) {
    const auto bytes = pattern_bytes(100);
    const std::string id = begin(bytes);
    // Half of the announced 100 bytes is a valid chunk, so the write succeeds and the shortfall
    // comes out at the finish.
    std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + 50);
    ASSERT_TRUE(call("write_original_save", {{"sessionId", id}, {"bytes", half}}).ok);
    EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}), error(integrity_mismatch));
    EXPECT_TRUE(fs::is_empty(documents));
    EXPECT_TRUE(fs::is_empty(recovery));
    EXPECT_EQ(call("write_original_save", {{"sessionId", id}, {"bytes", half}}),
              error("Original save session is no longer available."));
}

// A recovery directory that could not be prepared at start blocks saves only until its cause is
// gone: each begin prepares it again, and once that works the save goes through in the same run.
TEST_F(SaveCommands, ARecoveryDirectoryThatFailedAtStartIsPreparedAgainAtTheNextBegin) {
    struct Case {
        const char* name;
        std::string_view text;
        // Makes the directory unusable, and usable again.
        void (*break_it)(const fs::path& directory);
        // Undoes `break_it` from outside the application, which keeps running; no restart or new
        // recovery scan is made by the test in between.
        void (*mend_it)(const fs::path& directory);
    };
    const Case cases[] = {
        {"a file where the cache folder belongs", messages::recovery_directory_unavailable,
         [](const fs::path& directory) { std::ofstream(directory.parent_path()) << "in the way"; },
         [](const fs::path& directory) {
             fs::remove(directory.parent_path());
         }},
        {"a directory that is not private", messages::recovery_not_private,
         [](const fs::path& directory) {
             fs::create_directories(directory);
             // Mode 0755 lets group and others read and enter the directory, which is refused;
             // 0700 below leaves it to the owner alone.
             fs::permissions(directory, fs::perms(0755));
         },
         [](const fs::path& directory) {
             fs::permissions(directory, fs::perms(0700));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache folder per round keeps the leftovers of one cause from affecting the next.
        const fs::path cache = dir.path() / ("cache-" + std::to_string(++round));
        const fs::path directory = cache / "original-save-recovery-v1";
        c.break_it(directory);
        {
            auto store = originals().store->lock();
            ASSERT_TRUE(store.has_value());
            **store = SaveStore{};
            // The store was just reset, so what it knows of this directory comes from this failed
            // scan. It has to keep the path even so, or the later begins would have nothing to
            // prepare again.
            EXPECT_EQ(recover_original_saves(**store, directory),
                      std::unexpected(std::string(c.text)));
        }
        const auto bytes = pattern_bytes(70'000);
        const std::string name = "again-" + std::to_string(round) + ".pdf";
        // The dialog's list grows over the rounds, so the count is compared with its value before
        // the refused calls and not with 0.
        const auto shown_before = dialog->shown().size();
        // Both begins repeat the text of the original failure while the cause is still there.
        EXPECT_EQ(call("begin_original_save", request(name, bytes)), error(c.text));
        EXPECT_EQ(call("begin_import_original_save", request(name, bytes)), error(c.text));
        EXPECT_EQ(dialog->shown().size(), shown_before);

        c.mend_it(directory);
        const std::string id = begin(bytes, name);
        ASSERT_FALSE(id.empty());
        // All 70,000 bytes go in one chunk, which is below the 1 MiB limit of a chunk.
        ASSERT_EQ(call("write_original_save", {{"sessionId", id}, {"bytes", bytes}}),
                  (InvokeAnswer{true, Json(nullptr)}));
        EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}),
                  (InvokeAnswer{true, Json((documents / name).native())}));
        EXPECT_EQ(file_text(documents / name), std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(fs::is_empty(directory));
        auto store = originals().store->lock();
        // The retried preparation used the directory from the scan and left no message behind that
        // would block another save.
        EXPECT_EQ((*store)->recovery_directory, directory);
        EXPECT_TRUE((*store)->pending_messages.empty());
    }
}

TEST_F(SaveCommands, APoisonedStoreIsUnavailable) {
    const auto bytes = pattern_bytes(4);
    {
        auto locked = originals().store->lock();
        ASSERT_TRUE(locked.has_value());
        // The mark stays on the store after the guard is gone, so the commands below find it when
        // they lock.
        locked->poison();
    }
    {
        auto locked = exports().store->lock();
        ASSERT_TRUE(locked.has_value());
        locked->poison();
    }
    // No session has this id, but the answers below speak of the store being unavailable: the lock
    // fails before a session is looked up.
    const Json id = {{"sessionId", std::string(32, 'a')}, {"bytes", Json::array({1})}};
    const std::pair<const char*, Json> original_calls[] = {
        {"begin_original_save", request("a.pdf", bytes)},
        {"begin_import_original_save", request("a.pdf", bytes)},
        {"write_original_save", id},
        {"finish_original_save", id},
    };
    for (const auto& [command, payload] : original_calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, payload), error("Original saving is unavailable."));
    }
    const std::pair<const char*, Json> export_calls[] = {
        {"begin_export_save", request("a.pdf", bytes)},
        {"write_export_save", id},
        {"finish_export_save", id},
    };
    for (const auto& [command, payload] : export_calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, payload), error("Export saving is unavailable."));
    }
    // The begins were stopped at the reservation, which comes before the dialog.
    EXPECT_TRUE(dialog->shown().empty());
}

// The bodies themselves, called from another window than main (which the command authority
// already keeps from the commands): refused before anything is reserved, shown or written.
TEST_F(SaveCommands, EveryCommandRefusesAnotherWindow) {
    auto app = program.handle();
    // Windows are built on the loop's thread. A failed assertion in here leaves just the lambda,
    // so the lookup of the window below is checked again.
    ASSERT_TRUE(program.backend().run_on_loop([&] {
        ASSERT_TRUE(
            window::WindowBuilder(app, "provider-consent-1", "https://login.example.com/", true)
                .build()
                .has_value());
    }));
    auto other = app.get_window("provider-consent-1");
    ASSERT_TRUE(other.has_value());
    const std::string refused(requires_main_window);
    const auto bytes = pattern_bytes(4);
    const std::string digest = digest_of(bytes);
    // This is a real open save of main, so the write and finish refusals below cannot be explained
    // by an unknown id.
    const std::string id = begin(bytes);
    const window::CallingPage page{*other, other->page_load().value_or(0)};
    window::Task<BeginSaveResult> begins[] = {
        begin_original_save(page, originals(), "a.pdf", digest, 4),
        begin_import_original_save(page, originals(), "a.pdf", digest, 4),
        begin_export_save(page, exports(), "a.pdf", digest, 4),
    };
    // The bodies are called without the dispatch, so their tasks need the application's runtime to
    // run them; each is moved into it and its result awaited.
    for (auto& task : begins) {
        EXPECT_EQ(test_support::run_task(app.runtime(), std::move(task)),
                  BeginSaveResult(std::unexpected(refused)));
    }
    EXPECT_EQ(write_original_save(*other, originals(), id, bytes), std::unexpected(refused));
    EXPECT_EQ(finish_original_save(*other, originals(), id), std::unexpected(refused));
    EXPECT_EQ(write_export_save(*other, exports(), id, bytes), std::unexpected(refused));
    EXPECT_EQ(finish_export_save(*other, exports(), id), std::unexpected(refused));
    // That one dialog belongs to the begin made by main above; the three refused begins added
    // none.
    EXPECT_EQ(dialog->shown().size(), 1U);
    // The save of main goes on untouched.
    ASSERT_TRUE(call("write_original_save", {{"sessionId", id}, {"bytes", bytes}}).ok);
    EXPECT_TRUE(call("finish_original_save", {{"sessionId", id}}).ok);
}

// The window-thread steps on their own: a window that has gone answers before any dialog.
TEST_F(SaveCommands, AWindowGoneBeforeTheDialogIsReported) {
    const std::pair<bool, std::string_view> cases[] = {
        {false, original_window_closed},
        {true, export_window_closed},
    };
    for (const auto& [exporting, text] : cases) {
        SCOPED_TRACE(text);
        // The step gets the sending end and answers through it; the test keeps the receiving end.
        // This shows that a missing window still sends an answer, as a begin waiting for it would
        // otherwise be left hanging.
        auto channel = window::oneshot<DialogAnswer>();
        if (exporting) {
            // The export step takes neither a dialog nor a file name, unlike the original one.
            run_export_save_dialog(program.handle(), "gone", std::move(channel.first));
        } else {
            run_original_save_dialog(program.handle(), dialog.get(), "gone", "a.pdf",
                                     std::move(channel.first));
        }
        auto answer = channel.second.receive();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, DialogAnswer(std::unexpected(std::string(text))));
    }
    EXPECT_TRUE(dialog->shown().empty());
}

TEST(SaveCommandsWithoutDisplay, TheDesktopDialogCannotOpenAndNothingIsReserved) {
    // Built without the fixture, so no scripted dialog is put in place and begin uses the real
    // desktop one, which cannot open without a display.
    HeadlessApp program;
    ASSERT_TRUE(program.started());
    auto answer = invoke_to_end(program, "begin_original_save", request("a.pdf", pattern_bytes(3)));
    EXPECT_EQ(answer, std::optional<InvokeAnswer>(error(dialog_could_not_open)));
    auto locked = program.handle().state<OriginalSaves>().store->lock();
    ASSERT_TRUE(locked.has_value());
    // The reservation made ahead of the dialog has been dropped again, as it is for a scripted
    // dialog that could not open.
    EXPECT_TRUE((*locked)->sessions.empty());
}

}  // namespace
}  // namespace yelt::original_save::test
