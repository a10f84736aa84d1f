#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "original_save/recovery_event.hpp"
#include "original_save/save_cleanup.hpp"
#include "original_save/staged_save_fixture.hpp"
#include "support/headless_app.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

TEST(Quit, AskingToQuitWhileMainExistsSendsQuitRequestedAndKeepsRunning) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    app.backend().request_exit(std::nullopt);
    auto first = app.backend().wait_for_events("yelt:quit-requested", 1);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].payload, Json(nullptr));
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        original_save::test_fixture::SaveFiles files;
        HeadlessApp app(HeadlessApp::Options{c.bundle_id, {}, {}});
        ASSERT_TRUE(app.started());
        auto originals = app.handle().state<original_save::OriginalSaves>().store;
        auto exports = app.handle().state<original_save::ExportSaves>().store;
        const std::string original_message = stage_unfinishable(files, *originals, "a");
        const std::string export_message = stage_unfinishable(files, *exports, "b");
        c.end(app);
        EXPECT_EQ(app.wait_for_exit(), 0);
        EXPECT_EQ(recovery_payloads(app),
                  (std::vector<Json>{Json(std::vector<std::string>{export_message}),
                                     Json(std::vector<std::string>{original_message})}));
        EXPECT_TRUE((*originals->lock())->sessions.empty());
        EXPECT_TRUE((*exports->lock())->sessions.empty());
    }
}

// finish_quit drains OriginalSaves first; the final exit after it finds nothing more to send.
TEST(Quit, FinishQuitSendsOriginalsThenExportsAndTheExitNothingMore) {
    original_save::test_fixture::SaveFiles files;
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    auto originals = app.handle().state<original_save::OriginalSaves>().store;
    auto exports = app.handle().state<original_save::ExportSaves>().store;
    const std::string original_message = stage_unfinishable(files, *originals, "a");
    const std::string export_message = stage_unfinishable(files, *exports, "b");
    EXPECT_EQ(app.invoke("finish_quit"), (window::InvokeAnswer{true, Json(nullptr)}));
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_EQ(recovery_payloads(app),
              (std::vector<Json>{Json(std::vector<std::string>{original_message}),
                                 Json(std::vector<std::string>{export_message})}));
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

}  // namespace
}  // namespace yelt
