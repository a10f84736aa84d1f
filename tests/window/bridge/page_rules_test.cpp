#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/bridge/app_origin.hpp"
#include "window/bridge/invoke_answer.hpp"
#include "window/bridge/page_bridge.hpp"
#include "yelt/version.hpp"

namespace yelt::window {
namespace {

// Which addresses count as the application's own pages: they get the bridge's events and their
// calls count as local, so nothing else may pass.
TEST(AppPage, OnlyTheApplicationsOriginCounts) {
    struct Case {
        const char* address;
        bool own;
    };
    const Case cases[] = {
        {"yelt://localhost/index.html", true},
        {"yelt://localhost/", true},
        {"yelt://localhost", true},
        {"yelt://localhost?x=1", true},
        {"yelt://localhost#top", true},
        {"yelt://localhost.example.com/index.html", false},
        {"yelt://localhost:8080/index.html", false},
        {"yelt://localhostx/", false},
        {"yelt://other/index.html", false},
        {"https://localhost/index.html", false},
        {"http://ipc.localhost/", false},
        {"yelt-picker://localhost/", false},
        {"", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_page(c.address), c.own) << c.address;
    }
}

// Calls count as local from the application's pages and from the schemes it registers; the
// command table's local grants rest on it.
TEST(LocalAddress, TheApplicationsPagesAndItsOwnSchemes) {
    const std::vector<std::string> schemes = {"yelt-picker"};
    struct Case {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {"yelt://localhost/index.html", true},
        {"yelt-picker://localhost/", true},
        {"yelt-picker:page", true},
        {"yelt://localhost.example.com/", false},
        {"yelt-pickerx://localhost/", false},
        {"yelt-picke://localhost/", false},
        {"xyelt-picker://localhost/", false},
        {"https://localhost/", false},
        {"http://127.0.0.1:1470/", false},
        {"yelt-picker", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_address(c.address, schemes), c.local) << c.address;
    }
    EXPECT_FALSE(is_local_address("yelt-picker://localhost/", {}));
    EXPECT_TRUE(is_local_address("yelt://localhost/", {}));
}

TEST(WindowAddress, OwnPagesGoUnderTheOriginOutsideAddressesStay) {
    EXPECT_EQ(window_address("index.html", false), "yelt://localhost/index.html");
    EXPECT_EQ(window_address("/fonts/fonts.css", false), "yelt://localhost/fonts/fonts.css");
    EXPECT_EQ(window_address("", false), "yelt://localhost/");
    EXPECT_EQ(window_address("https://accounts.example.com/consent", true),
              "https://accounts.example.com/consent");
    EXPECT_TRUE(is_app_page(window_address("index.html", false)));
}

TEST(BridgeAnswer, CarriesOutcomeAndValueAndNothingForADroppedCall) {
    const std::string version(project_version);
    EXPECT_EQ(answer_text(InvokeAnswer{true, Json(version)}),
              R"({"ok":true,"value":")" + version + R"("})");
    EXPECT_EQ(answer_text(InvokeAnswer{false, Json("Command x not allowed by ACL")}),
              R"({"ok":false,"value":"Command x not allowed by ACL"})");
    EXPECT_EQ(answer_text(InvokeAnswer{true, Json(nullptr)}), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_text(std::nullopt), "");
}

// Texts from the shell end up inside script source: they must stay string literals.
TEST(BridgeScripts, TextsStayLiterals) {
    const std::string hostile = "\"); alert(1); (\"\u2028";
    std::string dispatch =
        dispatch_script("yelt:original-save-recovery", Json::array({hostile}), 7);
    EXPECT_NE(dispatch.find(R"(\"); alert(1); (\"\u2028)"), std::string::npos) << dispatch;
    EXPECT_NE(dispatch.find(", 7)"), std::string::npos) << dispatch;
    EXPECT_NE(dispatch_script("e", Json(nullptr), std::nullopt).find(", null, null)"),
              std::string::npos);
}

// An event payload with a text the system handed over in Latin-1 still becomes a script.
TEST(BridgeScripts, AnEventWithLatin1TextIsStillSent) {
    const std::string script =
        dispatch_script("yelt:original-save-recovery", Json::array({"/home/T\xE9l\xE9"}), 3);
    EXPECT_NE(script.find(R"("/home/T\ufffdl\ufffd")"), std::string::npos) << script;
}

}  // namespace
}  // namespace yelt::window
