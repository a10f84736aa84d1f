#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "support/allow_all_authority.hpp"
#include "support/blocking_check_build.hpp"
#include "window/app_builder.hpp"
#include "window/call.hpp"
#include "window/headless/headless_backend.hpp"
#include "window/window.hpp"

namespace yelt::window {
namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return events;
    }
};

std::string describe(const RunEvent& event) {
    switch (event.kind()) {
        case RunEvent::Kind::Ready:
            return "ready";
        case RunEvent::Kind::ExitRequested:
            return event.code() ? "exit-requested:" + std::to_string(*event.code())
                                : "exit-requested:none";
        case RunEvent::Kind::PageEnded:
            return "page-ended:" + event.label() + (event.exit_held() ? ":held" : "");
        case RunEvent::Kind::Exit:
            return event.abrupt() ? "exit:abrupt" : "exit";
    }
    return "?";
}

// An application on the headless backend whose run events are recorded; exit requests without
// a code are cancelled while `hold_back` is set.
class LoopFixture : public ::testing::Test {
  protected:
    void start(bool hold_back) {
        auto backend = std::make_unique<HeadlessBackend>();
        backend_ = backend.get();
        auto app = AppBuilder().build(test_support::allow_all_context(), std::move(backend));
        ASSERT_TRUE(app.has_value());
        app_.emplace(std::move(*app));
        loop_ = std::thread([this, hold_back] {
            code_ = app_->run([this, hold_back](const AppHandle&, RunEvent& event) {
                recorded_.add(describe(event));
                if (hold_back && event.kind() == RunEvent::Kind::ExitRequested && !event.code()) {
                    event.prevent_exit();
                }
            });
        });
        ASSERT_TRUE(backend_->wait_until_ready());
    }
    void TearDown() override {
        if (loop_.joinable()) {
            backend_->request_exit(0);
            loop_.join();
        }
    }
    int join() {
        loop_.join();
        return code_;
    }

    HeadlessBackend* backend_ = nullptr;
    std::optional<App> app_;
    std::thread loop_;
    int code_ = -1;
    Recorded recorded_;
};

TEST_F(LoopFixture, ExitRequestWithoutCodeCanBeCancelled) {
    start(true);
    backend_->request_exit(std::nullopt);
    backend_->request_exit(std::nullopt);
    ASSERT_TRUE(backend_->run_on_loop([] {}));
    EXPECT_FALSE(backend_->ended());
    app_->handle().exit(3);
    EXPECT_EQ(join(), 3);
    EXPECT_EQ(recorded_.list(),
              (std::vector<std::string>{"ready", "exit-requested:none", "exit-requested:none",
                                        "exit-requested:3", "exit"}));
}

TEST_F(LoopFixture, ExitGoesAheadWhenNotCancelled) {
    start(false);
    backend_->request_exit(std::nullopt);
    EXPECT_EQ(join(), 0);
    EXPECT_EQ(recorded_.list(), (std::vector<std::string>{"ready", "exit-requested:none", "exit"}));
}

TEST_F(LoopFixture, PostingFailsOnceTheLoopHasEnded) {
    start(false);
    auto handle = app_->handle();
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(
        handle.post_to_window_thread([&] { ran_on.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(ran_on.get_future().get(), loop_.get_id());
    handle.exit(0);
    join();
    EXPECT_FALSE(handle.post_to_window_thread([] {}));
}

TEST_F(LoopFixture, EventsReachShellListenersAndPages) {
    start(false);
    auto handle = app_->handle();
    std::vector<Json> heard;
    handle.listen("yelt:test", [&](const Json& payload) { heard.push_back(payload); });
    EXPECT_TRUE(handle.emit("yelt:test", Json::array({"one"})));
    EXPECT_EQ(heard, std::vector<Json>{Json::array({"one"})});
    auto sent = backend_->emitted("yelt:test");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].payload, Json::array({"one"}));
}

// A page whose process ends is marked until its web view starts a new load, hears no event sent
// after it ended, and the run-event handler is told, with whether an exit is being held; while
// one is held, a page its web view leaves for a new load is reported the same way.
TEST_F(LoopFixture, AnEndedPageIsMarkedAndUnsubscribedUntilItsNextLoad) {
    start(true);
    auto handle = app_->handle();
    ASSERT_TRUE(backend_->run_on_loop([&] {
        for (const char* label : {"main", "other"}) {
            ASSERT_TRUE(WindowBuilder(handle, label, "index.html", false).build().has_value());
        }
    }));
    handle.event_listeners().listen("main", "yelt:test");
    const auto other_id = handle.event_listeners().listen("other", "yelt:test");

    backend_->end_page("main");
    EXPECT_TRUE(handle.get_window("main")->page_ended());
    EXPECT_FALSE(handle.get_window("other")->page_ended());
    EXPECT_TRUE(handle.emit("yelt:test", Json(1)));
    ASSERT_EQ(backend_->emitted("yelt:test").size(), 1U);
    EXPECT_EQ(backend_->emitted("yelt:test")[0].targets,
              (std::vector<EventListeners::Target>{{"other", other_id}}));

    // A new load is no page's end while no exit is held.
    backend_->load_page("other", "yelt://localhost/index.html");
    // Once an exit request has been held back, the next page that ends says so, and so does a
    // page that its web view leaves for a new load.
    backend_->request_exit(std::nullopt);
    backend_->end_page("other");
    // A web view the layer does not know is not reported.
    backend_->end_page("nobody");
    backend_->load_page("nobody", "yelt://localhost/index.html");
    backend_->load_page("main", "yelt://localhost/index.html");
    EXPECT_FALSE(handle.get_window("main")->page_ended());
    EXPECT_TRUE(handle.get_window("other")->page_ended());

    handle.exit(0);
    EXPECT_EQ(join(), 0);
    EXPECT_EQ(recorded_.list(),
              (std::vector<std::string>{"ready", "page-ended:main", "exit-requested:none",
                                        "page-ended:other:held", "page-ended:main:held",
                                        "exit-requested:0", "exit"}));
}

// Only a load that commits replaces a web view's page. One that starts and never commits (a
// refused download, an answer without a document, an address that fails or never answers)
// leaves the page with its subscriptions, reports no end of it while an exit is held, and leaves
// the mark of a page whose process ended.
TEST_F(LoopFixture, OnlyACommittedLoadReplacesThePage) {
    start(true);
    auto handle = app_->handle();
    ASSERT_TRUE(backend_->run_on_loop([&] {
        for (const char* label : {"main", "other"}) {
            ASSERT_TRUE(WindowBuilder(handle, label, "index.html", false).build().has_value());
        }
    }));
    const auto id = handle.event_listeners().listen("main", "yelt:test");
    backend_->end_page("other");
    backend_->request_exit(std::nullopt);

    backend_->load_without_commit("main", "https://example.com/report.pdf");
    backend_->load_without_commit("other", "https://example.com/");
    EXPECT_TRUE(handle.get_window("other")->page_ended());
    EXPECT_TRUE(handle.emit("yelt:test", Json(1)));
    ASSERT_EQ(backend_->emitted("yelt:test").size(), 1U);
    EXPECT_EQ(backend_->emitted("yelt:test")[0].targets,
              (std::vector<EventListeners::Target>{{"main", id}}));

    backend_->load_page("main", "https://example.com/next");
    EXPECT_TRUE(handle.emit("yelt:test", Json(2)));
    ASSERT_EQ(backend_->emitted("yelt:test").size(), 2U);
    EXPECT_TRUE(backend_->emitted("yelt:test")[1].targets.empty());

    handle.exit(0);
    EXPECT_EQ(join(), 0);
    EXPECT_EQ(recorded_.list(),
              (std::vector<std::string>{"ready", "page-ended:other", "exit-requested:none",
                                        "page-ended:main:held", "exit-requested:0", "exit"}));
}

// Each call carries the load of the page that made it, taken as it arrives. The page is replaced
// for a call once a load starts (one that never commits too: the page's asks end with it) or
// commits in its window, and only in its window; once the window is gone the call's page is
// gone with it, and nothing is replaced any more.
TEST(CallingPages, ACallIsReplacedOnceItsWindowGoesOnToAnotherLoad) {
    std::mutex mutex;
    std::vector<CallingPage> calls;
    auto backend = std::make_unique<HeadlessBackend>();
    HeadlessBackend& loop = *backend;
    AppBuilder builder;
    builder.invoke_handler([&](Invoke& call) {
        {
            std::lock_guard lock(mutex);
            calls.push_back(call.calling_page());
        }
        call.responder.resolve(Json(nullptr));
        return true;
    });
    auto app = std::move(builder).build(test_support::allow_all_context(), std::move(backend));
    ASSERT_TRUE(app.has_value());
    std::thread running([&] { (void)app->run([](const AppHandle&, RunEvent&) {}); });
    ASSERT_TRUE(loop.wait_until_ready());
    auto handle = app->handle();
    ASSERT_TRUE(loop.run_on_loop([&] {
        for (const char* label : {"main", "other"}) {
            ASSERT_TRUE(WindowBuilder(handle, label, "index.html", false).build().has_value());
        }
    }));
    // Gives the page of a call that main's page makes now.
    auto call_from_main = [&] {
        HeadlessBackend::Call call;
        call.command = "probe";
        EXPECT_TRUE(loop.invoke_and_wait(std::move(call)).has_value());
        std::lock_guard lock(mutex);
        return calls.back();
    };

    const CallingPage first = call_from_main();
    EXPECT_EQ(first.window.label(), "main");
    EXPECT_EQ(first.window.page_load(), first.load);
    EXPECT_FALSE(first.replaced());
    EXPECT_EQ(call_from_main().load, first.load) << "two calls of one page";
    loop.load_page("other", "yelt://localhost/index.html");
    loop.end_page("main");
    EXPECT_FALSE(first.replaced()) << "another window's load, or a page process that ended";

    loop.load_without_commit("main", "https://example.com/no-content");
    EXPECT_TRUE(first.replaced()) << "a load that started";
    const CallingPage second = call_from_main();
    EXPECT_NE(second.load, first.load);
    EXPECT_FALSE(second.replaced());
    loop.load_page("main", "yelt://localhost/index.html");
    EXPECT_TRUE(second.replaced()) << "a load that committed";
    const CallingPage third = call_from_main();
    EXPECT_FALSE(third.replaced());
    // Each report of a load draws a new one: a page between its load's start and its commit is
    // replaced once it commits.
    ASSERT_TRUE(loop.run_on_loop([&] {
        loop.host()->page_load("main",
                               PageLoad{"yelt://localhost/index.html", PageLoadEvent::Started});
    }));
    const CallingPage starting = call_from_main();
    EXPECT_TRUE(third.replaced());
    EXPECT_FALSE(starting.replaced());
    ASSERT_TRUE(loop.run_on_loop([&] {
        loop.host()->page_load("main",
                               PageLoad{"yelt://localhost/index.html", PageLoadEvent::Committed});
        loop.host()->page_load("main",
                               PageLoad{"yelt://localhost/index.html", PageLoadEvent::Finished});
    }));
    EXPECT_TRUE(starting.replaced());
    const CallingPage last = call_from_main();
    EXPECT_FALSE(last.replaced()) << "a finished load draws nothing new";

    // The close request, then the destruction it leads to, each take a turn of the loop.
    loop.close_window("main");
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_TRUE(loop.run_on_loop([] {}));
    }
    EXPECT_EQ(last.window.page_load(), std::nullopt);
    EXPECT_FALSE(last.replaced());
    // A window made again under the label has pages of its own.
    ASSERT_TRUE(loop.run_on_loop([&] {
        ASSERT_TRUE(WindowBuilder(handle, "main", "index.html", false).build().has_value());
    }));
    EXPECT_FALSE(last.replaced());
    const CallingPage again = call_from_main();
    EXPECT_NE(again.load, last.load);
    EXPECT_FALSE(again.replaced());

    handle.exit(0);
    running.join();
}

// Losing the display gives the handler an abrupt final exit, and nothing after it: the window
// system ends the process there.
TEST_F(LoopFixture, LosingTheDisplayGivesOnlyAnAbruptFinalExit) {
    start(false);
    backend_->lose_display();
    EXPECT_EQ(join(), display_lost_exit_code);
    EXPECT_EQ(recorded_.list(), (std::vector<std::string>{"ready", "exit:abrupt"}));
}

// The window thread is marked as one that must not wait: in a debug build, file work that reaches
// it ends the program, naming the call.
using LoopDeathTest = LoopFixture;

TEST_F(LoopDeathTest, FileWorkOnTheWindowThreadEndsTheProgram) {
    if (!test_support::blocking_is_checked) {
        GTEST_SKIP() << "the release build does not check what the window thread calls";
    }
    // The application runs threads of its own: the child starts afresh instead of as a copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::uint8_t byte = 0;
    EXPECT_DEATH(
        {
            start(false);
            platform::UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            (void)backend_->run_on_loop([&] { (void)platform::write_all(sink.get(), {&byte, 1}); });
        },
        "write_all was called on a thread that must not wait on files or the vault");
}

// Nothing would decide which page may call what, so no application is built on such a context.
TEST(Build, RefusesAContextWithoutCommandAuthority) {
    auto refused = AppBuilder().build(Context{}, std::make_unique<HeadlessBackend>());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), missing_command_authority);
    auto built =
        AppBuilder().build(test_support::allow_all_context(), std::make_unique<HeadlessBackend>());
    EXPECT_TRUE(built.has_value()) << built.error();
}

TEST(ManagedState, OneValuePerType) {
    struct Counter {
        int value = 0;
    };
    AppBuilder builder;
    builder.manage(std::make_shared<Counter>(Counter{1}));
    builder.manage(std::make_shared<Counter>(Counter{2}));
    auto app = std::move(builder).build(Context{}, std::make_unique<HeadlessBackend>());
    ASSERT_FALSE(app.has_value());
    EXPECT_NE(app.error().find("state already managed"), std::string::npos);
}

// SIGTERM, SIGINT and SIGHUP are how the desktop asks a program to quit: each arrives as an
// exit request without a code. Runs in a child so the signal cannot reach the test runner.
TEST(QuitSignals, ArriveAsExitRequestWithoutCode) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            auto backend = std::make_unique<HeadlessBackend>();
            auto app = AppBuilder().build(test_support::allow_all_context(), std::move(backend));
            int code = app->run([&](const AppHandle&, RunEvent& event) {
                std::string line = describe(event) + "\n";
                (void)!write(report[1], line.data(), line.size());
            });
            _exit(code);
        }
        close(report[1]);
        std::string seen;
        char buffer[256];
        // Wait for "ready" before signalling, so the watcher is in place.
        while (seen.find("ready\n") == std::string::npos) {
            ssize_t got = read(report[0], buffer, sizeof buffer);
            ASSERT_GT(got, 0);
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        kill(child, signal_number);
        for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(seen, "ready\nexit-requested:none\nexit\n") << "signal " << signal_number;
    }
}

}  // namespace
}  // namespace yelt::window
