#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <variant>

#include "common/url.hpp"
#include "headless_save_fixture.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/recovery_event.hpp"
#include "original_save/store/save_store.hpp"
#include "save_flow_fixture.hpp"
#include "support/call_thread.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::original_save::test {
namespace {

using namespace std::chrono_literals;
using window::HeadlessBackend;
using window::InvokeAnswer;
using yelt::test::FileCall;
using yelt::test::HeldFileCalls;

// A hook that is to return at once is called held only after this long: a guard against a test
// that hangs, far beyond any machine's slowness, never a measure of speed.
constexpr auto hang_guard = 30s;
// Longer than any test: a held call waits until the test lets it go.
constexpr auto until_released = std::chrono::milliseconds(std::chrono::minutes(10));

// Whether work running on another thread returned within the hang guard.
bool returned(std::future<void>& running) {
    return running.wait_for(hang_guard) == std::future_status::ready;
}

// Keeps the application's call thread busy while it lives.
class BusyCallThread {
  public:
    explicit BusyCallThread(const window::AppHandle& app) {
        app.run_on_call_thread([busy = go_on_.get_future().share()] { busy.wait(); });
    }
    ~BusyCallThread() { go_on_.set_value(); }
    BusyCallThread(const BusyCallThread&) = delete;
    BusyCallThread& operator=(const BusyCallThread&) = delete;

  private:
    std::promise<void> go_on_;
};

class SaveWindowHooks : public HeadlessSaveTest {
  protected:
    std::size_t sessions() {
        auto locked = originals().store->lock();
        return locked ? (*locked)->sessions.size() : 99;
    }

    std::future<HeadlessBackend::CallResult> send(const std::string& command, Json payload) {
        HeadlessBackend::Call call;
        call.command = command;
        call.payload = std::move(payload);
        return program.backend().invoke(std::move(call));
    }

    InvokeAnswer answer_of(std::future<HeadlessBackend::CallResult>& pending) {
        return pending.get().value_or(InvokeAnswer{false, Json("unanswered")});
    }

    InvokeAnswer call(const std::string& command, Json payload) {
        auto pending = send(command, std::move(payload));
        return answer_of(pending);
    }

    // Begins a save of `bytes` as Documents/<name> and gives the session id.
    std::string begin(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        dialog->choose_path(documents / name);
        auto answer =
            call("begin_original_save",
                 {{"name", name}, {"sha256", digest_of(bytes)}, {"byteLength", bytes.size()}});
        EXPECT_TRUE(answer.ok && answer.value.is_string()) << answer.value.dump();
        return answer.value.is_string() ? answer.value.get<std::string>() : "";
    }

    // The request of a begin-save of `bytes` under `name`.
    static Json request_of(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        return {{"name", name}, {"sha256", digest_of(bytes)}, {"byteLength", bytes.size()}};
    }

    // Reports a load in main as the window system does, on the window thread.
    void report_load(window::PageLoadEvent event) {
        program.backend().host()->page_load(
            "main", window::PageLoad{"yelt://localhost/index.html?again", event});
    }

    // The staging files in the save folder.
    std::vector<std::string> staging_files() {
        std::vector<std::string> staging;
        for (auto& entry : names_in(documents)) {
            if (entry.starts_with(".yelt-original-")) {
                staging.push_back(std::move(entry));
            }
        }
        return staging;
    }

    // After a begin of a page that has gone: nothing of it in either store, in the save folder or
    // in the recovery folder, and no event; then the page the window shows saves at once.
    void expect_nothing_left_and_a_new_save(const std::vector<std::uint8_t>& bytes,
                                            const std::string& name) {
        test_support::wait_for_call_thread(program.handle());
        EXPECT_EQ(sessions(), 0U);
        {
            auto exporting = program.handle().state<ExportSaves>().store->lock();
            ASSERT_TRUE(exporting.has_value());
            EXPECT_TRUE((*exporting)->sessions.empty());
        }
        EXPECT_EQ(staging_files(), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(recovery));
        EXPECT_TRUE(program.backend().emitted(recovery_event).empty());
        const std::string id = begin(bytes, name);
        ASSERT_EQ(id.size(), 32U) << "the new page's save did not begin";
        EXPECT_EQ(call("write_original_save", chunk_of(id, bytes, 0, bytes.size())), done);
        EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}),
                  (InvokeAnswer{true, Json((documents / name).native())}));
        EXPECT_EQ(staging_files(), std::vector<std::string>{});
    }

    // Opens a consent window as main's page asks for one, and gives its label.
    std::string open_consent_window() {
        auto target = url::parse("https://login.example.com/consent");
        auto response = program.backend().request_new_window("main", target.value(), {});
        if (!response || !std::holds_alternative<window::NewWindowCreate>(*response)) {
            ADD_FAILURE() << "no consent window opened";
            return "";
        }
        return std::get<window::NewWindowCreate>(*response).window.label();
    }

    // Closes the window with its close button and waits until the layer has seen it go.
    void close(const std::string& label) {
        program.backend().close_window(label);
        for (int turn = 0; turn < 3; ++turn) {
            program.backend().run_on_loop([] {});
        }
    }
};

// While a chunk's write or a finish's flush waits on a disk that stalls (the store's lock held
// all the while), main starts a load that never commits (a link answered 204) or a consent
// window is closed. The hook returns while the disk still holds the call; the save then ends
// as the load or the closed window says, once the held call has gone through.
TEST_F(SaveWindowHooks, AHookWhileASaveWaitsOnTheDiskReturnsAndTheSaveEndsAfterTheHeldCall) {
    struct Case {
        const char* name;
        FileCall held_call;
        // Main's own load ends main's save; a consent window's close leaves it alone.
        bool main_loads;
    };
    const Case cases[] = {
        {"a chunk held, main follows a link answered 204", FileCall::write, true},
        {"a chunk held, a consent window is closed", FileCall::write, false},
        {"the finish's flush held, main follows a link answered 204", FileCall::flush, true},
    };
    const auto bytes = pattern_bytes(200'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string consent = c.main_loads ? "" : open_consent_window();
        const std::string name = std::string("held-") + (c.main_loads ? "load" : "close") + "-" +
                                 std::to_string(static_cast<int>(c.held_call)) + ".bin";
        const std::string id = begin(bytes, name);
        ASSERT_EQ(id.size(), 32U);
        const bool finish_held = c.held_call == FileCall::flush;
        if (finish_held) {
            ASSERT_EQ(call("write_original_save", chunk_of(id, bytes, 0, bytes.size())), done);
        }

        HeldFileCalls disk(documents, c.held_call, until_released);
        auto held_call = finish_held ? send("finish_original_save", {{"sessionId", id}})
                                     : send("write_original_save", chunk_of(id, bytes, 0, 100'000));
        ASSERT_TRUE(disk.wait_until_held(1, hang_guard));
        auto hook = std::async(std::launch::async, [&] {
            if (c.main_loads) {
                program.backend().load_without_commit("main", "https://example.com/no-content");
            } else {
                close(consent);
            }
        });
        EXPECT_TRUE(returned(hook)) << "the hook waited for the held save";
        // A call the page makes after the hook waits behind the held one, in order.
        auto later = send("write_original_save", chunk_of(id, bytes, 100'000, 100'000));
        disk.release();
        hook.get();
        const InvokeAnswer held_answer = answer_of(held_call);
        const InvokeAnswer later_answer = answer_of(later);
        test_support::wait_for_call_thread(program.handle());

        const fs::path saved = documents / name;
        if (finish_held) {
            // The finish had the session before the load started: it completes, as it would
            // have before the hook could take the store.
            EXPECT_EQ(held_answer, (InvokeAnswer{true, Json(saved.native())}));
            EXPECT_EQ(file_text(saved), std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(later_answer, error(session_unavailable));
        } else if (c.main_loads) {
            // The chunk that was being written is kept; the save ends after it.
            EXPECT_EQ(held_answer, done);
            EXPECT_EQ(later_answer, error(session_unavailable));
            EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}),
                      error(session_unavailable));
            EXPECT_FALSE(fs::exists(saved));
        } else {
            EXPECT_EQ(held_answer, done);
            EXPECT_EQ(later_answer, done);
            EXPECT_EQ(call("finish_original_save", {{"sessionId", id}}),
                      (InvokeAnswer{true, Json(saved.native())}));
            EXPECT_EQ(file_text(saved), std::string(bytes.begin(), bytes.end()));
        }
        // Whichever way it ended, the staging file and the recovery record are gone, and a
        // clean-up that completed sent no event.
        for (const auto& entry : names_in(documents)) {
            EXPECT_FALSE(entry.starts_with(".yelt-original-")) << entry;
        }
        EXPECT_TRUE(fs::is_empty(recovery));
        EXPECT_EQ(sessions(), 0U);
        EXPECT_TRUE(program.backend().emitted(recovery_event).empty());
    }
}

// Main's load starts while a begin stages its save (the recovery record's write held, the store
// locked): the hook returns, the begin still answers with its session, and that session is ended
// with the others, as if the hook had come once the staging was done.
TEST_F(SaveWindowHooks, ASaveStagedWhileTheLoadStartedIsEndedWithTheOthers) {
    const auto bytes = pattern_bytes(1000);
    dialog->choose_path(documents / "staged.bin");
    HeldFileCalls disk(recovery, FileCall::write, until_released);
    auto begun =
        send("begin_original_save",
             {{"name", "staged.bin"}, {"sha256", digest_of(bytes)}, {"byteLength", bytes.size()}});
    ASSERT_TRUE(disk.wait_until_held(1, hang_guard));
    auto hook = std::async(std::launch::async, [&] {
        program.backend().load_without_commit("main", "https://example.com/no-content");
    });
    EXPECT_TRUE(returned(hook)) << "the hook waited for the staging";
    disk.release();
    hook.get();
    const InvokeAnswer begin_answer = answer_of(begun);
    ASSERT_TRUE(begin_answer.ok && begin_answer.value.is_string()) << begin_answer.value.dump();
    const std::string id = begin_answer.value.get<std::string>();
    EXPECT_EQ(call("write_original_save", chunk_of(id, bytes, 0, bytes.size())),
              error(session_unavailable));
    test_support::wait_for_call_thread(program.handle());
    EXPECT_EQ(sessions(), 0U);
    EXPECT_TRUE(names_in(documents).empty());
    EXPECT_TRUE(fs::is_empty(recovery));
}

// The clean-up of the sessions an old load ended runs later, on the call thread; a save that the
// new page begins before it runs is the new page's own and is not ended with them.
TEST_F(SaveWindowHooks, ASaveTheNewPageBeginsBeforeTheOldLoadsCleanUpSurvivesIt) {
    const auto bytes = pattern_bytes(70'000);
    const std::string old_id = begin(bytes, "old.bin");
    ASSERT_EQ(call("write_original_save", chunk_of(old_id, bytes, 0, 1000)), done);

    std::string new_id;
    {
        // The call thread is busy (as with a long chunk), so the load's clean-up waits.
        BusyCallThread busy(program.handle());
        program.backend().load_page("main", "yelt://localhost/index.html");
        // The ended save no longer counts: the new page may begin its own at once.
        new_id = begin(bytes, "new.bin");
        ASSERT_EQ(new_id.size(), 32U);
        ASSERT_EQ(sessions(), 2U) << "the old save was cleaned up before the new one began";
    }
    test_support::wait_for_call_thread(program.handle());

    EXPECT_EQ(sessions(), 1U);
    EXPECT_EQ(call("write_original_save", chunk_of(old_id, bytes, 1000, 1000)),
              error(session_unavailable));
    EXPECT_EQ(call("write_original_save", chunk_of(new_id, bytes, 0, bytes.size())), done);
    EXPECT_EQ(call("finish_original_save", {{"sessionId", new_id}}),
              (InvokeAnswer{true, Json((documents / "new.bin").native())}));
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"new.bin"});
    EXPECT_TRUE(fs::is_empty(recovery));
}

// A begin that main's page sent while a chunk's write held the store (a disk that stalls)
// reaches the store only after main has gone on to another load: a new page of its own, or a
// link answered 204, whose load starts and never commits. The page has lost what it asked for as
// it lost its open save: the begin answers that the session is no longer available, keeps no
// reservation, opens no dialog and leaves nothing, and the page the window shows then saves at
// once.
TEST_F(SaveWindowHooks, ABeginThatWaitedForTheStoreWhileMainLoadedActsForNoPage) {
    struct Case {
        const char* name;
        bool commits;
    };
    const Case cases[] = {
        {"main loads a new page of its own", true},
        {"main follows a link answered 204", false},
    };
    const auto bytes = pattern_bytes(200'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = c.commits ? "new-page" : "no-content";
        const std::string old_id = begin(bytes, "old-" + tag + ".bin");
        ASSERT_EQ(old_id.size(), 32U);
        const std::size_t shown = dialog->shown().size();

        HeldFileCalls disk(documents, FileCall::write, until_released);
        auto held_chunk = send("write_original_save", chunk_of(old_id, bytes, 0, 100'000));
        ASSERT_TRUE(disk.wait_until_held(1, hang_guard));
        auto late = send("begin_original_save", request_of(bytes, "late-" + tag + ".bin"));
        // The begin has reached the layer, and waits for the store, before the load.
        ASSERT_TRUE(program.backend().run_on_loop([] {}));
        if (c.commits) {
            program.backend().load_page("main", "yelt://localhost/index.html?again");
        } else {
            program.backend().load_without_commit("main", "https://example.com/no-content");
        }
        // The write goes through while the window thread is busy: the begin ends in the store
        // at once. A reservation kept until its dialog's turn there would refuse the save of the
        // page the window shows meanwhile.
        std::future_status late_ended = std::future_status::timeout;
        ASSERT_TRUE(program.backend().run_on_loop([&] {
            disk.release();
            late_ended = late.wait_for(hang_guard);
        }));
        EXPECT_EQ(late_ended, std::future_status::ready)
            << "the begin of a page that was left kept its reservation for the window thread";
        EXPECT_EQ(answer_of(held_chunk), done);
        EXPECT_EQ(answer_of(late), error(session_unavailable));
        EXPECT_EQ(dialog->shown().size(), shown) << "a dialog opened for a page that was left";
        expect_nothing_left_and_a_new_save(bytes, "new-" + tag + ".bin");
    }
    EXPECT_EQ(names_in(documents),
              (std::vector<std::string>{"new-new-page.bin", "new-no-content.bin"}));
}

// A begin whose page is replaced after it has reserved: before its dialog's turn on the window
// thread (the window thread busy from before the reservation, the load reported there first),
// or while its dialog is open (the page's load had started when the call came, and it commits
// under the dialog, as the window system goes on under a modal dialog). No dialog opens for a
// page that has gone, nothing is staged for the file chosen under one, nothing is left, and the
// page after it saves at once.
TEST_F(SaveWindowHooks, ABeginWhosePageIsReplacedBeforeItStagesLeavesNothing) {
    using window::PageLoadEvent;
    struct Case {
        const char* name;
        const char* command;
        bool under_the_dialog;
    };
    const Case cases[] = {
        {"an original, replaced before its dialog", "begin_original_save", false},
        {"an export, replaced before its dialog step", "begin_export_save", false},
        {"an original, replaced while its dialog is open", "begin_original_save", true},
    };
    const auto bytes = pattern_bytes(5000);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(++round);
        const std::size_t shown = dialog->shown().size();
        const bool exporting = std::string_view(c.command) == "begin_export_save";
        if (c.under_the_dialog) {
            ASSERT_TRUE(
                program.backend().run_on_loop([&] { report_load(PageLoadEvent::Started); }));
            dialog->while_next_shown([&] {
                report_load(PageLoadEvent::Committed);
                report_load(PageLoadEvent::Finished);
            });
            dialog->choose_path(documents / ("gone-" + tag + ".bin"));
            EXPECT_EQ(call(c.command, request_of(bytes, "gone-" + tag + ".bin")),
                      error(session_unavailable));
            EXPECT_EQ(dialog->shown().size(), shown + 1);
        } else {
            auto& store =
                exporting ? *program.handle().state<ExportSaves>().store : *originals().store;
            // The window thread holds the store until the call has arrived, so that the begin
            // can reserve only once the window thread is busy, with its dialog's turn after.
            std::optional<Guarded<SaveStore>::Guard> held;
            ASSERT_TRUE(program.backend().run_on_loop([&] {
                if (auto locked = store.lock()) {
                    held.emplace(std::move(*locked));
                }
            }));
            ASSERT_TRUE(held.has_value());
            auto late = send(c.command, request_of(bytes, "gone-" + tag + ".bin"));
            ASSERT_TRUE(program.backend().run_on_loop([&] {
                held.reset();
                const auto deadline = std::chrono::steady_clock::now() + hang_guard;
                bool reserved = false;
                while (!reserved && std::chrono::steady_clock::now() < deadline) {
                    if (auto locked = store.lock()) {
                        reserved = !(*locked)->sessions.empty();
                    }
                    std::this_thread::sleep_for(1ms);
                }
                EXPECT_TRUE(reserved) << "the begin reserved nothing";
                report_load(PageLoadEvent::Started);
                report_load(PageLoadEvent::Committed);
                report_load(PageLoadEvent::Finished);
            }));
            const InvokeAnswer late_answer = answer_of(late);
            EXPECT_EQ(late_answer, error(session_unavailable)) << late_answer.value.dump();
            EXPECT_EQ(dialog->shown().size(), shown) << "a dialog opened for a page that has gone";
        }
        expect_nothing_left_and_a_new_save(bytes, "new-" + tag + ".bin");
    }
    EXPECT_EQ(names_in(documents),
              (std::vector<std::string>{"new-1.bin", "new-2.bin", "new-3.bin"}));
}

}  // namespace
}  // namespace yelt::original_save::test
