#include <gtest/gtest.h>

#include "support/headless_app.hpp"
#include "support/stderr_capture.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

TEST(Setup, EveryKnownEditionStartsWithItsMainWindow) {
    for (const char* id : {"io.yelt.desktop", "io.yelt.desktop.qualification",
                           "io.yelt.desktop.malkor-reviewer", "io.yelt.desktop.sandbox"}) {
        HeadlessApp app(HeadlessApp::Options{id, {}, {}});
        ASSERT_TRUE(app.started()) << id;
        EXPECT_EQ(app.backend().window_labels(), std::vector<std::string>{"main"}) << id;
        auto main = app.backend().window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->spec().on_navigation) << id;
        EXPECT_TRUE(main->spec().on_new_window) << id;
    }
}

TEST(Setup, UnknownEditionFailsAfterTheWindowOpened) {
    for (const char* id : {"io.yelt.desktop.other", "IO.YELT.DESKTOP", "io.yelt.desktop "}) {
        test_support::StderrCapture captured;
        HeadlessApp app(HeadlessApp::Options{id, {}, {}});
        EXPECT_FALSE(app.started()) << id;
        EXPECT_NE(app.wait_for_exit(), 0) << id;
        EXPECT_EQ(app.backend().created_labels(), std::vector<std::string>{"main"}) << id;
        EXPECT_NE(captured.finish().find("This Yelt bundle has no approved credential namespace."),
                  std::string::npos)
            << id;
    }
}

}  // namespace
}  // namespace yelt
