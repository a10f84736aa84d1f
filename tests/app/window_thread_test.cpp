#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "original_save/headless_save_fixture.hpp"
#include "original_save/save_flow_fixture.hpp"
#include "original_save/store/save_store.hpp"
#include "support/headless_app.hpp"
#include "support/memory_vault.hpp"
#include "support/scripted_save_dialog.hpp"
#include "support/system_call_faults.hpp"
#include "support/temp_dir.hpp"
#include "window/runtime/runtime.hpp"
#include "workspace_cache/workspace_cache.hpp"
#include "workspace_cache/workspace_commands.hpp"

namespace yelt::app::test {
namespace {

using namespace std::chrono_literals;
using original_save::test::chunk_of;
using original_save::test::digest_of;
using original_save::test::done;
using original_save::test::file_text;
using original_save::test::pattern_bytes;
using test_support::MemoryVault;
using window::HeadlessBackend;
using window::InvokeAnswer;
using yelt::test::FileCall;
using yelt::test::HeldFileCalls;
namespace fs = std::filesystem;

// The window thread must get to a task posted to it within this 99 times in 100, whatever the
// commands wait on...
constexpr auto usual_bound = 100ms;
// ...and every time within this. A window thread that waited on a stall would be held for the
// whole stall; one slow moment of a busy machine is far shorter.
constexpr auto worst_bound = 1s;
// How long each stall holds the command it catches: well beyond the worst case.
constexpr auto stall = 1500ms;

struct Call {
    std::string command;
    Json payload = Json::object();
};

// What the window thread did while calls were waiting for their answers.
struct Watched {
    // How long each task posted to it took to run, in the order they were posted.
    std::vector<std::chrono::steady_clock::duration> took;
    // The calls by index, in the order their answers were seen.
    std::vector<std::size_t> order;
    std::vector<InvokeAnswer> answers;
};

// Sends the calls one after another, then posts a task to the window thread again and again and
// times how long it takes to run, until every call has its answer.
Watched send_and_watch(HeadlessBackend& backend, const std::vector<Call>& calls) {
    std::vector<std::future<HeadlessBackend::CallResult>> pending;
    for (const auto& call : calls) {
        HeadlessBackend::Call message;
        message.command = call.command;
        // Sent as text, as a page's message arrives: the loop has no JSON to write out.
        message.payload_text = call.payload.dump();
        pending.push_back(backend.invoke(std::move(message)));
    }
    Watched watched;
    watched.answers.resize(calls.size(), InvokeAnswer{false, Json("unanswered")});
    std::vector<bool> seen(calls.size(), false);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (watched.order.size() < calls.size() && std::chrono::steady_clock::now() < give_up) {
        const auto posted = std::chrono::steady_clock::now();
        // The loop ends once finish_quit has asked for the exit; there is no window thread then.
        if (backend.run_on_loop([] {})) {
            watched.took.push_back(std::chrono::steady_clock::now() - posted);
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (!seen[i] && pending[i].wait_for(0s) == std::future_status::ready) {
                seen[i] = true;
                watched.order.push_back(i);
                watched.answers[i] = pending[i].get().value_or(InvokeAnswer{false, Json("none")});
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return watched;
}

long long ms_of(std::chrono::steady_clock::duration span) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// The time within which 99 in 100 of the window thread's tasks ran (the nearest rank), and the
// slowest, in milliseconds.
struct Figures {
    long long p99 = 0;
    long long slowest = 0;
};

Figures figures_of(std::vector<std::chrono::steady_clock::duration> took) {
    if (took.empty()) {
        return {};
    }
    std::sort(took.begin(), took.end());
    return {ms_of(took[(took.size() * 99 + 99) / 100 - 1]), ms_of(took.back())};
}

std::vector<std::size_t> in_sending_order(std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    return order;
}

// The saving program of the original-save tests, with the application's data folder made.
class WindowThread : public original_save::test::HeadlessSaveTest {
  protected:
    void SetUp() override {
        HeadlessSaveTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(fs::create_directories(program.home().data_home() / "io.yelt.desktop"));
    }

    std::string begin(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        dialog->choose_path(documents / name);
        auto answer = program.invoke(
            "begin_original_save",
            {{"name", name}, {"sha256", digest_of(bytes)}, {"byteLength", bytes.size()}});
        EXPECT_TRUE(answer && answer->ok && answer->value.is_string());
        return answer && answer->value.is_string() ? answer->value.get<std::string>() : "";
    }

    // The calls go out while `held` holds what the first of them needs; the window thread keeps
    // answering and the answers come in the order the calls went.
    // `held` tells how many calls the stall caught.
    Watched stalled(const std::function<int()>& held, const std::vector<Call>& calls) {
        Watched watched = send_and_watch(program.backend(), calls);
        const Figures figures = figures_of(watched.took);
        std::printf(
            "window thread while %s waited: %zu tasks, 99%% within %lld ms, slowest %lld ms\n",
            calls.front().command.c_str(), watched.took.size(), figures.p99, figures.slowest);
        EXPECT_LE(figures.p99, ms_of(usual_bound)) << calls.front().command;
        EXPECT_LE(figures.slowest, ms_of(worst_bound)) << calls.front().command;
        EXPECT_GT(watched.took.size(), 5U)
            << "the stall held nothing up: " << calls.front().command;
        EXPECT_GE(held(), 1) << calls.front().command;
        EXPECT_EQ(watched.order, in_sending_order(calls.size())) << calls.front().command;
        return watched;
    }
};

// Each of the ten commands that run at once, behind a file system that holds its writes or its
// flushes, or a vault that hangs: the window thread goes on answering, and the commands answer in
// the order they were sent.
TEST_F(WindowThread, AnswersWhileEachAtOnceCommandWaits) {
    const fs::path home = program.home().home();
    {
        HeldFileCalls held(home, FileCall::write, stall);
        auto watched =
            stalled([&] { return held.held(); },
                    {{"export_text", {{"name", "a.txt"}, {"content", "text"}}},
                     {"export_binary", {{"name", "b.bin"}, {"bytes", std::vector<int>{1, 2}}}}});
        EXPECT_TRUE(watched.answers[0].ok && watched.answers[1].ok);
    }

    const auto bytes = pattern_bytes(300'000);
    const std::string id = begin(bytes, "kept.pdf");
    {
        HeldFileCalls held(documents, FileCall::write, stall);
        auto watched = stalled(
            [&] { return held.held(); },
            {{"write_original_save", chunk_of(id, bytes, 0, 65'536)},
             {"write_original_save", chunk_of(id, bytes, 65'536, 65'536)},
             {"write_original_save", chunk_of(id, bytes, 131'072, bytes.size() - 131'072)}});
        EXPECT_EQ(watched.answers, std::vector<InvokeAnswer>(3, done));
    }
    {
        HeldFileCalls held(documents, FileCall::flush, stall);
        auto watched =
            stalled([&] { return held.held(); }, {{"finish_original_save", {{"sessionId", id}}}});
        EXPECT_EQ(watched.answers[0],
                  (InvokeAnswer{true, Json((documents / "kept.pdf").native())}));
        EXPECT_EQ(file_text(documents / "kept.pdf"), std::string(bytes.begin(), bytes.end()));
    }

    const std::string given_up = begin(bytes, "dropped.pdf");
    {
        // The commands without a write of their own wait behind one that has.
        HeldFileCalls held(documents, FileCall::write, stall);
        auto watched = stalled([&] { return held.held(); },
                               {{"write_original_save", chunk_of(given_up, bytes, 0, 10)},
                                {"abort_original_save", {{"sessionId", given_up}}},
                                {"write_export_save", chunk_of(given_up, bytes, 0, 10)},
                                {"finish_export_save", {{"sessionId", given_up}}},
                                {"abandon_export_save", {{"sessionId", given_up}}}});
        EXPECT_EQ(watched.answers[0], done);
        EXPECT_EQ(watched.answers[1], done);
        // No export save can be open on this platform: there is nothing to write or finish, and
        // nothing left to abandon.
        EXPECT_FALSE(watched.answers[2].ok || watched.answers[3].ok);
        EXPECT_EQ(watched.answers[4], done);
        EXPECT_FALSE(fs::exists(documents / "dropped.pdf"));
    }

    {
        // A workspace save holds the workspace lock while it waits for a vault that hangs, as a
        // keyring that stopped answering does; the purge waits for that lock.
        MemoryVault vault;
        vault.hang();
        auto app = program.handle();
        std::promise<std::expected<void, std::string>> saved;
        app.runtime().vault_lane().submit([app, &vault, &saved] {
            saved.set_value(workspace_cache::save_workspace_blocking(
                workspace_cache::cache_context(app, vault), R"({"schemaVersion":1,"tenantId":"t"})",
                "member-held"));
        });
        while (vault.waiting() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        std::thread release([&vault] {
            std::this_thread::sleep_for(stall);
            vault.release();
        });
        const int waiting = static_cast<int>(vault.waiting());
        auto watched = stalled([waiting] { return waiting; }, {{"purge_workspaces"}});
        release.join();
        EXPECT_EQ(watched.answers[0], done);
        EXPECT_TRUE(saved.get_future().get().has_value());
    }

    // The last: it ends the program, after the save it finds open (held in its write) is closed.
    const std::string open = begin(bytes, "open.pdf");
    {
        HeldFileCalls held(documents, FileCall::write, stall);
        auto watched =
            stalled([&] { return held.held(); },
                    {{"write_original_save", chunk_of(open, bytes, 0, 10)}, {"finish_quit"}});
        EXPECT_EQ(watched.answers, std::vector<InvokeAnswer>(2, done));
    }
    EXPECT_EQ(program.wait_for_exit(), 0);
    EXPECT_FALSE(fs::exists(documents / "open.pdf"));
}

// A keyring that hangs holds only the work that needs it: with more vault work waiting than the
// vault's lane has threads, an original save still reaches its Save dialog and begins at once.
TEST_F(WindowThread, AnOriginalSaveReachesItsDialogWhileVaultWorkIsQueued) {
    MemoryVault vault;
    vault.hang();
    auto app = program.handle();
    const auto baseline = app.core().use_count();
    constexpr int queued = 80;
    std::atomic<int> finished{0};
    for (int i = 0; i < queued; ++i) {
        app.runtime().spawn([](window::AppHandle app, MemoryVault& vault,
                               std::atomic<int>& finished) -> window::Task<void> {
            auto job = [&vault] {
                return vault.connect().has_value();
            };
            auto outcome = co_await app.runtime().vault_work(job);
            (void)outcome;
            ++finished;
        }(app, vault, finished));
    }
    while (vault.waiting() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Were the save to wait for the vault, it would wait this long.
    std::thread release([&vault] {
        std::this_thread::sleep_for(3s);
        vault.release();
    });

    const auto bytes = pattern_bytes(1000);
    const auto asked = std::chrono::steady_clock::now();
    const std::string id = begin(bytes, "during.pdf");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(dialog->shown().size(), 1U);
    EXPECT_EQ(id.size(), 32U);
    EXPECT_EQ(finished.load(), 0) << "the vault's work did not wait for the vault";

    release.join();
    // Every task's frame, with its copy of the application handle, is gone before the test ends
    // the program: the application never ends on a thread of its own runtime.
    while (finished.load() < queued || app.core().use_count() > baseline) {
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace
}  // namespace yelt::app::test
