#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/headless_app.hpp"
#include "yelt/version.hpp"

namespace yelt::window {
namespace {

using test_support::HeadlessApp;
using test_support::qualification;

// Which pages may call a command is decided from the calling page's address, through the
// backend, the bridge and the command authority as a page's call goes: window main holds the
// grant of "plugin:app|version", for local pages only.
TEST(PageOriginCalls, ThePagesAddressDecidesWhetherACommandMayRun) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    const std::string command = "plugin:app|version";
    const HeadlessBackend::CallResult runs = InvokeAnswer{true, Json(std::string(project_version))};
    const HeadlessBackend::CallResult refused =
        InvokeAnswer{false, Json("Command " + command + " not allowed by ACL")};
    const HeadlessBackend::CallResult dropped = std::nullopt;
    struct Case {
        const char* what;
        std::string page;
        std::optional<std::string> frame;
        HeadlessBackend::CallResult answer;
    };
    const std::vector<Case> cases = {
        {"own page", "yelt://localhost/index.html", {}, runs},
        {"own origin, root", "yelt://localhost/", {}, runs},
        {"own origin, bare", "yelt://localhost", {}, runs},
        {"own origin, query", "yelt://localhost?x=1", {}, runs},
        {"own origin, fragment", "yelt://localhost#top", {}, runs},
        {"own origin, deep path", "yelt://localhost/fonts/a.css?v=1#x", {}, runs},
        {"a scheme the program registers", "yelt-picker://localhost/picker.html", {}, runs},
        {"foreign https", "https://outside.example.com/", {}, refused},
        {"look-alike host", "yelt://localhost.example.com/index.html", {}, refused},
        {"longer host", "yelt://localhostx/index.html", {}, refused},
        {"user name before the host", "yelt://user@localhost/index.html", {}, refused},
        {"other port", "yelt://localhost:8080/index.html", {}, refused},
        {"other scheme, same host", "https://localhost/index.html", {}, refused},
        {"look-alike registered scheme", "yelt-pickerx://localhost/", {}, refused},
        {"blank page", "about:blank", {}, refused},
        // Only a page's top frame keeps the bridge's channel, whatever the frame's address.
        {"own frame in the own page", "yelt://localhost/index.html", "yelt://localhost/inner.html",
         dropped},
        {"outside frame in the own page", "yelt://localhost/index.html",
         "https://ads.example.com/frame", dropped},
        {"own address framed by an outside page", "https://outside.example.com/",
         "yelt://localhost/index.html", dropped},
    };
    for (const auto& c : cases) {
        HeadlessBackend::Call call;
        call.command = command;
        call.page_url = c.page;
        call.frame_url = c.frame;
        EXPECT_EQ(app.backend().invoke_and_wait(call), c.answer) << c.what << ": " << c.page;
    }
    EXPECT_FALSE(app.backend().ended());
}

// The layer drops a call whose key is not the launch key by itself, whatever a backend checked
// before handing it on.
TEST(PageOriginCalls, TheLayerDropsACallWithoutTheKeyItself) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    std::optional<std::optional<InvokeAnswer>> delivered;
    ASSERT_TRUE(app.backend().run_on_loop([&] {
        InvokeRequest request;
        request.command = "plugin:app|version";
        request.window_label = "main";
        request.webview_label = "main";
        request.origin = PageOrigin{true, "yelt://localhost/index.html"};
        request.invoke_key = "not-the-launch-key";
        app.backend().host()->invoke(std::move(request),
                                     InvokeResponder([&](std::optional<InvokeAnswer> answer) {
                                         delivered = std::move(answer);
                                     }));
    }));
    ASSERT_TRUE(delivered.has_value()) << "the call was left without an outcome";
    EXPECT_FALSE(delivered->has_value()) << "answered without the launch key";
}

}  // namespace
}  // namespace yelt::window
