#include <gtest/gtest.h>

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

}  // namespace
}  // namespace yelt
