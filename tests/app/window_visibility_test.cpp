/*
 * Checks the window visibility report at three levels: the task that produces it for a window's
 * label, its conversion to JSON, and the command as a page would call it. The first two need no
 * running program, only a runtime to run the task on or a value filled in by hand.
 */
#include <gtest/gtest.h>

#include "app/window_visibility.hpp"
#include "support/headless_app.hpp"
#include "support/labelled_window.hpp"
#include "support/run_task.hpp"

namespace yelt {
namespace {

using test_support::window_labelled;

TEST(WindowVisibility, MainGetsAReportThatObservesNothing) {
    window::Runtime runtime(2, 1);
    for (int call = 0; call < 2; ++call) {
        auto report =
            test_support::run_task(runtime, app::native_window_visibility(window_labelled("main")));
        ASSERT_TRUE(report.has_value());
        const Json json = app::to_json(*report);
        EXPECT_EQ(json.dump(), R"({"supported":false})");
        // A fact that was not observed has no key at all, rather than a null or false value.
        EXPECT_FALSE(json.contains("windowAttached"));
    }
}

TEST(WindowVisibility, EveryOtherLabelIsRefused) {
    window::Runtime runtime(2, 1);
    // The label is compared as a whole: other letter case, added spaces, a longer or shorter name
    // and an empty one are all refused.
    for (const char* label :
         {"Main", "MAIN", "main ", " main", "main2", "mai", "", "provider-consent-1"}) {
        SCOPED_TRACE(label);
        auto report =
            test_support::run_task(runtime, app::native_window_visibility(window_labelled(label)));
        EXPECT_EQ(report, std::unexpected(std::string("Window evidence unavailable.")));
    }
}

TEST(WindowVisibility, PresentFactsAreWrittenInOrderAndAbsentOnesLeftOut) {
    // The values are matched to fields by position, so reordering the struct's members would
    // change what this line means.
    app::WindowVisibilityEvidence all{true, true, false, true, false, true, false, true};
    EXPECT_EQ(app::to_json(all).dump(),
              R"({"supported":true,"windowAttached":true,"viewHiddenAncestor":false,)"
              R"("windowVisible":true,"minimized":false,"keyWindow":true,"appHidden":false,)"
              R"("occlusionVisible":true})");
    app::WindowVisibilityEvidence some;
    // Only this fact is set, so it alone joins "supported", which is written even when false.
    some.minimized = true;
    EXPECT_EQ(app::to_json(some).dump(), R"({"supported":false,"minimized":true})");
}

TEST(WindowVisibility, TheCommandAnswersMainWithTheBareReport) {
    test_support::HeadlessApp program;
    ASSERT_TRUE(program.started());
    for (int call = 0; call < 2; ++call) {
        auto answer = program.invoke("native_window_visibility");
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value.dump(), R"({"supported":false})");
    }
    // It takes nothing from the payload, so a raw-bytes payload does not stop it.
    window::HeadlessBackend::Call call;
    // The payload is three raw bytes instead of JSON, so the call is built by hand and sent
    // straight to the backend.
    call.command = "native_window_visibility";
    call.raw_bytes = std::vector<std::uint8_t>{1, 2, 3};
    auto answer = program.backend().invoke_and_wait(call);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value.dump(), R"({"supported":false})");
}

}  // namespace
}  // namespace yelt
