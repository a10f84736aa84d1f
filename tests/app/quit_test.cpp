#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "original_save/recovery_event.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "original_save/store/staged_save_fixture.hpp"
#include "support/headless_app.hpp"
#include "window/window.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

constexpr const char* own_page = "yelt://localhost/index.html";

// Main's page subscribes to an event, as the interface does through its bridge; returns the
// subscription's id.
std::uint64_t listen_in_main(HeadlessApp& app, const char* event = "yelt:quit-requested") {
    auto answer = app.invoke("plugin:event|listen", {{"event", event}});
    EXPECT_TRUE(answer && answer->ok && answer->value.is_number_unsigned());
    return answer && answer->value.is_number_unsigned() ? answer->value.get<std::uint64_t>() : 0;
}

TEST(Quit, AskingToQuitWhileMainsPageListensSendsQuitRequestedAndKeepsRunning) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    const auto id = listen_in_main(app);
    app.backend().request_exit(std::nullopt);
    auto first = app.backend().wait_for_events("yelt:quit-requested", 1);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].payload, Json(nullptr));
    EXPECT_EQ(first[0].targets, (std::vector<window::EventListeners::Target>{{"main", id}}));
    // The exit was cancelled: the loop still serves work after the request.
    EXPECT_TRUE(app.backend().run_on_loop([] {}));
    EXPECT_FALSE(app.backend().ended());
    // The interface never answered: a second request asks again.
    app.backend().request_exit(std::nullopt);
    EXPECT_EQ(app.backend().wait_for_events("yelt:quit-requested", 2).size(), 2U);
    EXPECT_FALSE(app.backend().ended());
    // An exit the program asks for itself goes ahead although main still exists.
    app.handle().exit(0);
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_EQ(app.backend().emitted("yelt:quit-requested").size(), 2U);
}

TEST(Quit, SandboxNeverHoldsTheExitBack) {
    HeadlessApp app(HeadlessApp::Options{"io.yelt.desktop.sandbox", {}, {}});
    ASSERT_TRUE(app.started());
    app.backend().request_exit(std::nullopt);
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

TEST(Quit, WithoutTheMainWindowTheExitGoesAhead) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    // Closing the last window asks to end the application; main is gone by then.
    app.backend().close_window("main");
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

// A staged session of "main" whose clean-up cannot complete (a second name links its staging
// file), put into the store; returns the message its clean-up gives.
std::string stage_unfinishable(original_save::test_fixture::SaveFiles& files,
                               Guarded<original_save::SaveStore>& store, const std::string& id) {
    auto session = files.staged_session("main");
    const std::string message = original_save::cleanup_incomplete_message(*session.staged());
    std::filesystem::create_hard_link(files.staging_path(*session.staged()),
                                      files.destination() / ("link-" + id));
    (*store.lock())->sessions.emplace(id, std::move(session));
    return message;
}

// One unfinishable session of "main" in each store of a started application.
struct OpenSessions {
    original_save::SharedSaveStore originals;
    original_save::SharedSaveStore exports;
    std::string original_message;
    std::string export_message;
};

OpenSessions open_sessions(HeadlessApp& app, original_save::test_fixture::SaveFiles& files) {
    OpenSessions open{app.handle().state<original_save::OriginalSaves>().store,
                      app.handle().state<original_save::ExportSaves>().store,
                      {},
                      {}};
    open.original_message = stage_unfinishable(files, *open.originals, "a");
    open.export_message = stage_unfinishable(files, *open.exports, "b");
    return open;
}

std::vector<Json> recovery_payloads(HeadlessApp& app) {
    std::vector<Json> payloads;
    for (const auto& event : app.backend().emitted(original_save::recovery_event)) {
        payloads.push_back(event.payload);
    }
    return payloads;
}

// When the application finally exits, in every edition and however the exit came, ExportSaves
// is drained before OriginalSaves, each store's messages as one event.
TEST(Quit, TheFinalExitDrainsExportsThenOriginals) {
    struct Case {
        const char* name;
        const char* bundle_id;
        std::function<void(HeadlessApp&)> end;
        std::size_t quit_requests = 0;
    };
    const std::vector<Case> cases = {
        {"the program exits", "io.yelt.desktop",
         [](HeadlessApp& app) {
             app.handle().exit(0);
         }},
        {"sandbox asked to end", "io.yelt.desktop.sandbox",
         [](HeadlessApp& app) {
             app.backend().request_exit(std::nullopt);
         }},
        {"an exit request with a code", "io.yelt.desktop.qualification",
         [](HeadlessApp& app) {
             app.backend().request_exit(0);
         }},
        // Only a page that listens for the request would ever finish the quit: the program's
        // page before it has subscribed (it is still loading), a page that listens to other
        // events only, one that stopped listening, and whatever main shows after it left the
        // program's page are not waited for.
        {"asked to end before main's page listens", "io.yelt.desktop",
         [](HeadlessApp& app) {
             app.backend().request_exit(std::nullopt);
         }},
        {"main's page listens to other events only", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app, "yelt:original-save-recovery");
             app.backend().request_exit(std::nullopt);
         }},
        {"main's page stopped listening", "io.yelt.desktop",
         [](HeadlessApp& app) {
             const auto id = listen_in_main(app);
             EXPECT_EQ(app.invoke("plugin:event|unlisten",
                                  {{"event", "yelt:quit-requested"}, {"eventId", id}}),
                       (window::InvokeAnswer{true, Json(nullptr)}));
             app.backend().request_exit(std::nullopt);
         }},
        {"main left the program's page for another", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app);
             app.backend().load_page("main", "file:///tmp/dropped.html");
             app.backend().request_exit(std::nullopt);
         }},
        {"main came back to the program's page, which has not listened yet", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app);
             app.backend().load_page("main", "https://example.com/");
             app.backend().load_page("main", own_page);
             app.backend().request_exit(std::nullopt);
         }},
        // A page whose process has ended can never finish the quit, so it is not waited for.
        {"main's page ended, then asked to end", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app);
             app.backend().end_page("main");
             app.backend().request_exit(std::nullopt);
         }},
        {"asked to end, then main's page ended", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app);
             app.backend().request_exit(std::nullopt);
             app.backend().wait_for_events("yelt:quit-requested", 1);
             EXPECT_TRUE(app.backend().run_on_loop([] {}));
             app.backend().end_page("main");
         },
         1},
        // Nor is one that main has left for another page while the quit waited for it.
        {"asked to end, then main left its page", "io.yelt.desktop",
         [](HeadlessApp& app) {
             listen_in_main(app);
             app.backend().request_exit(std::nullopt);
             app.backend().wait_for_events("yelt:quit-requested", 1);
             EXPECT_TRUE(app.backend().run_on_loop([] {}));
             app.backend().load_page("main", "https://example.com/");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        original_save::test_fixture::SaveFiles files;
        HeadlessApp app(HeadlessApp::Options{c.bundle_id, {}, {}});
        ASSERT_TRUE(app.started());
        const auto [originals, exports, original_message, export_message] =
            open_sessions(app, files);
        c.end(app);
        // Once the exit goes ahead the loop takes no more work; a held exit would leave it
        // running (and the application to the fixture's own end).
        ASSERT_FALSE(app.backend().run_on_loop([] {})) << "the exit was held back";
        EXPECT_EQ(app.wait_for_exit(), 0);
        EXPECT_EQ(recovery_payloads(app),
                  (std::vector<Json>{Json(std::vector<std::string>{export_message}),
                                     Json(std::vector<std::string>{original_message})}));
        EXPECT_TRUE((*originals->lock())->sessions.empty());
        EXPECT_TRUE((*exports->lock())->sessions.empty());
        EXPECT_EQ(app.backend().emitted("yelt:quit-requested").size(), c.quit_requests);
    }
}

void open_window(HeadlessApp& app, const std::string& label) {
    auto handle = app.handle();
    app.backend().run_on_loop([&] {
        ASSERT_TRUE(window::WindowBuilder(handle, label, "https://login.example.com/", true)
                        .build()
                        .has_value());
    });
}

// Only main's own page, and only while its process has ended, lets a held exit go: a page that
// listens and is merely slow is waited for however long it takes.
TEST(Quit, ALivePageOfMainIsWaitedForWhateverElseEnds) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    open_window(app, "popup-0");
    listen_in_main(app);
    app.backend().request_exit(std::nullopt);
    ASSERT_EQ(app.backend().wait_for_events("yelt:quit-requested", 1).size(), 1U);
    // Another window's page ending is none of main's.
    app.backend().end_page("popup-0");
    // The page takes its time: the loop goes on serving work, and the exit stays held.
    for (int turn = 0; turn < 50; ++turn) {
        ASSERT_TRUE(app.backend().run_on_loop([] {}));
    }
    EXPECT_FALSE(app.backend().ended());

    // A load in main that never commits came before the request: the page that listens is still
    // there, and the request is held for it.
    HeadlessApp stayed;
    ASSERT_TRUE(stayed.started());
    listen_in_main(stayed);
    stayed.backend().load_without_commit("main", "https://example.com/report.pdf");
    stayed.backend().request_exit(std::nullopt);
    ASSERT_EQ(stayed.backend().wait_for_events("yelt:quit-requested", 1).size(), 1U);
    EXPECT_TRUE(stayed.backend().run_on_loop([] {}));
    EXPECT_FALSE(stayed.backend().ended());

    // Main's page ended and loaded again runs in a new process; once the new page listens it is
    // waited for again.
    HeadlessApp reloaded;
    ASSERT_TRUE(reloaded.started());
    reloaded.backend().end_page("main");
    reloaded.backend().load_page("main", own_page);
    listen_in_main(reloaded);
    reloaded.backend().request_exit(std::nullopt);
    ASSERT_EQ(reloaded.backend().wait_for_events("yelt:quit-requested", 1).size(), 1U);
    EXPECT_TRUE(reloaded.backend().run_on_loop([] {}));
    EXPECT_FALSE(reloaded.backend().ended());

    // Main went to another page and came back to the program's, which listens again: that page
    // is waited for, and it alone hears the request.
    HeadlessApp returned;
    ASSERT_TRUE(returned.started());
    listen_in_main(returned);
    returned.backend().load_page("main", "https://example.com/");
    returned.backend().load_page("main", own_page);
    const auto id = listen_in_main(returned);
    returned.backend().request_exit(std::nullopt);
    auto requests = returned.backend().wait_for_events("yelt:quit-requested", 1);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].targets, (std::vector<window::EventListeners::Target>{{"main", id}}));
    EXPECT_TRUE(returned.backend().run_on_loop([] {}));
    EXPECT_FALSE(returned.backend().ended());

    // Each one still ends when its page finishes the quit.
    for (HeadlessApp* held : {&app, &stayed, &reloaded, &returned}) {
        EXPECT_EQ(held->invoke("finish_quit"), (window::InvokeAnswer{true, Json(nullptr)}));
        EXPECT_EQ(held->wait_for_exit(), 0);
        EXPECT_EQ(held->backend().emitted("yelt:quit-requested").size(), 1U);
    }
}

// A quit held for main's page waits for that page for as long as it is there, however slowly it
// answers, and goes ahead with status 0 once the page is gone: main has started loading another
// page (the program's own page loaded again included), so nothing is left to answer. The sandbox
// edition never holds the quit, whether or not its page listens.
TEST(Quit, AHeldQuitWaitsForMainsPageWhileItIsThere) {
    struct Case {
        const char* name;
        const char* bundle_id;
        // What happens after the request to end has been held (or let through).
        std::function<void(HeadlessApp&)> meanwhile;
        // Whether the request is held at first, and still held after `meanwhile`.
        bool held;
        bool still_held;
    };
    const std::vector<Case> cases = {
        {"main's page answers slowly", "io.yelt.desktop",
         [](HeadlessApp& app) {
             const auto answer_at =
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
             while (std::chrono::steady_clock::now() < answer_at) {
                 ASSERT_TRUE(app.backend().run_on_loop([] {}));
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         },
         true, true},
        {"another window leaves its page for another", "io.yelt.desktop",
         [](HeadlessApp& app) {
             open_window(app, "popup-0");
             app.backend().load_page("popup-0", "https://example.com/next");
         },
         true, true},
        // Loads that never replace the page: a link the window refuses as a download, an
        // answer without a document, an address that never answers. The page is still there.
        {"main starts loads that do not commit", "io.yelt.desktop",
         [](HeadlessApp& app) {
             for (const char* address : {"https://example.com/report.pdf",
                                         "https://example.com/no-content", "http://10.0.0.1/"}) {
                 app.backend().load_without_commit("main", address);
             }
         },
         true, true},
        {"main leaves its page for an outside one", "io.yelt.desktop",
         [](HeadlessApp& app) { app.backend().load_page("main", "https://example.com/"); }, true,
         false},
        {"main loads the program's page again", "io.yelt.desktop",
         [](HeadlessApp& app) { app.backend().load_page("main", own_page); }, true, false},
        {"the sandbox edition", "io.yelt.desktop.sandbox", [](HeadlessApp&) {}, false, false},
    };
    // Each case on its own, so that one that fails leaves the others to run.
    auto run_case = [](const Case& c) {
        HeadlessApp app(HeadlessApp::Options{c.bundle_id, {}, {}});
        ASSERT_TRUE(app.started());
        listen_in_main(app);
        app.backend().request_exit(std::nullopt);
        // The request is handled before this work: the loop takes it only while the exit waits.
        ASSERT_EQ(app.backend().run_on_loop([] {}), c.held);
        if (c.held) {
            c.meanwhile(app);
        }
        ASSERT_EQ(app.backend().run_on_loop([] {}), c.still_held);
        if (c.still_held) {
            EXPECT_FALSE(app.backend().ended());
            EXPECT_EQ(app.invoke("finish_quit"), (window::InvokeAnswer{true, Json(nullptr)}));
        }
        EXPECT_EQ(app.wait_for_exit(), 0);
        EXPECT_EQ(app.backend().emitted("yelt:quit-requested").size(), c.held ? 1U : 0U);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

// Losing the display ends the process at once from inside the window system: the final drains
// run first, but a store that another thread holds is left for the next start's scan rather
// than waited for.
TEST(Quit, LosingTheDisplayDrainsEveryStoreNobodyHolds) {
    original_save::test_fixture::SaveFiles files;
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    const auto [originals, exports, original_message, export_message] = open_sessions(app, files);

    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&, done = release.get_future()] {
        auto locked = exports->lock();
        held.set_value();
        // Let go once the test has looked, or after a while should the drain wait for it after
        // all (then it finds the store drained, and the test fails instead of hanging).
        done.wait_for(std::chrono::seconds(5));
    });
    held.get_future().wait();
    app.backend().lose_display();
    EXPECT_EQ(app.wait_for_exit(), window::display_lost_exit_code);
    release.set_value();
    holder.join();

    EXPECT_EQ(recovery_payloads(app),
              (std::vector<Json>{Json(std::vector<std::string>{original_message})}));
    EXPECT_TRUE((*originals->lock())->sessions.empty());
    EXPECT_EQ((*exports->lock())->sessions.size(), 1U);
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

// finish_quit drains OriginalSaves first; the final exit after it finds nothing more to send.
TEST(Quit, FinishQuitSendsOriginalsThenExportsAndTheExitNothingMore) {
    original_save::test_fixture::SaveFiles files;
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    const auto [originals, exports, original_message, export_message] = open_sessions(app, files);
    EXPECT_EQ(app.invoke("finish_quit"), (window::InvokeAnswer{true, Json(nullptr)}));
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_EQ(recovery_payloads(app),
              (std::vector<Json>{Json(std::vector<std::string>{original_message}),
                                 Json(std::vector<std::string>{export_message})}));
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

}  // namespace
}  // namespace yelt
