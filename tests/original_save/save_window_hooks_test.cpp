#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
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

}  // namespace
}  // namespace yelt::original_save::test
