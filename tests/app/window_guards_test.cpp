/*
 * Checks which addresses the main window may navigate to and which requests for a new window
 * become consent windows. The navigation rule is tested directly with parsed addresses, then once
 * more through a running program, where the bundle identifier decides whether the sandbox rule
 * applies. New window requests go through the headless backend to the main window's hook, and the
 * answer is either a denial or a created window with a numbered label. The numbering lives as long
 * as one program, so each test starts its own and counts from 0.
 */
#include <gtest/gtest.h>

#include "app/window_guards.hpp"
#include "common/url.hpp"
#include "support/headless_app.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

url::Url parsed(const char* text) {
    auto result = url::parse(text);
    EXPECT_TRUE(result.has_value()) << text;
    return *result;
}

TEST(NavigationGuard, SandboxAllowsOnlyTheLocalAddress) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1470/", true},
        {"http://127.0.0.1:1470/any/path?q=1#frag", true},
        {"http://127.1:1470/", true},
        {"HTTP://127.0.0.1:1470/", true},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:80/", false},
        {"http://localhost:1470/", false},
        {"https://127.0.0.1:1470/", false},
        {"http://[::1]:1470/", false},
        {"http://user@127.0.0.1:1470/", false},
        {"http://:secret@127.0.0.1:1470/", false},
        {"http://127.0.0.1:1471/", false},
    };
    for (const auto& [address, allowed] : cases) {
        EXPECT_EQ(app::allow_navigation(true, parsed(address)), allowed) << address;
        // Outside the sandbox the same address passes whatever the table says, so a refusal comes
        // from the flag alone.
        EXPECT_TRUE(app::allow_navigation(false, parsed(address))) << address;
    }
    // Addresses with no host at all must get a plain answer too, not only web addresses.
    for (const char* anywhere :
         {"file:///etc/passwd", "data:text/html,hi", "custom:thing", "https://x.test/"}) {
        EXPECT_TRUE(app::allow_navigation(false, parsed(anywhere))) << anywhere;
        EXPECT_FALSE(app::allow_navigation(true, parsed(anywhere))) << anywhere;
    }
}

// The guards are reached as the web view would reach them: through the main window's hooks.
class NewWindowGuard : public ::testing::Test {
  protected:
    std::optional<window::NewWindowResponse> request(HeadlessApp& app, const char* address,
                                                     window::NewWindowFeatures features = {}) {
        return app.backend().request_new_window("main", parsed(address), features);
    }
    // Gives an empty string both for no response and for a denial, so comparing with an expected
    // label fails in either case and needs no check beforehand.
    static std::string created_label(const std::optional<window::NewWindowResponse>& response) {
        if (!response || !std::holds_alternative<window::NewWindowCreate>(*response)) {
            return "";
        }
        return std::get<window::NewWindowCreate>(*response).window.label();
    }
};

TEST_F(NewWindowGuard, HttpsRequestsOpenNumberedConsentWindows) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    EXPECT_EQ(created_label(request(app, "https://login.example.test/consent")),
              "provider-consent-0");
    // Refused requests take no number.
    for (const char* refused :
         {"http://login.example.test/", "https://user@login.example.test/",
          "https://:pw@login.example.test/", "mailto:a@b.test", "data:text/html,x"}) {
        // A refusal is an explicit denial, not a missing response. The five refused here must
        // leave the counter alone, which the label ending in 1 shows afterwards.
        auto response = request(app, refused);
        ASSERT_TRUE(response.has_value());
        EXPECT_TRUE(std::holds_alternative<window::NewWindowDeny>(*response)) << refused;
    }
    // Host and port are free; what counts is https without a user name or password.
    EXPECT_EQ(created_label(request(app, "https://any.host.test:8443/x")), "provider-consent-1");

    auto consent = app.backend().window("provider-consent-1");
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->spec().config.title, "Connect your account");
    EXPECT_EQ(consent->spec().config.url, "https://any.host.test:8443/x");
    EXPECT_TRUE(consent->spec().config.remote_url);
    // The navigation and new window hooks belong to the main window; a consent window is built
    // without them.
    EXPECT_FALSE(consent->spec().on_navigation);
    EXPECT_FALSE(consent->spec().on_new_window);
}

TEST_F(NewWindowGuard, SizeIsFixedPositionAndEnvironmentAreKept) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    auto environment = std::make_shared<int>(7);
    // The page asks for 300 by 200 and gets 600 by 760, while its position of 40, 50 is taken
    // over.
    window::NewWindowFeatures features{window::Size{300, 200}, window::Position{40, 50},
                                       environment};
    ASSERT_EQ(created_label(request(app, "https://a.test/", features)), "provider-consent-0");
    const auto& config = app.backend().window("provider-consent-0")->spec().config;
    EXPECT_EQ(config.width, 600.0);
    EXPECT_EQ(config.height, 760.0);
    EXPECT_EQ(config.position, (window::Position{40, 50}));
    // Shared pointers compare by address, so this requires the very object that was passed in, not
    // another one holding 7.
    EXPECT_EQ(app.backend().window("provider-consent-0")->spec().environment, environment);
}

TEST_F(NewWindowGuard, AFailedBuildStillTakesItsNumber) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    // A window already holding the next label makes that build fail.
    auto handle = app.handle();
    // The window is built on the loop, and run_on_loop returns after the task has run, so the
    // label is taken before the request below. A failed ASSERT_TRUE in here leaves only the
    // lambda, not the test.
    app.backend().run_on_loop([&] {
        ASSERT_TRUE(
            window::WindowBuilder(handle, "provider-consent-0", "https://x.test/", true).build());
    });
    auto response = request(app, "https://a.test/");
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(std::holds_alternative<window::NewWindowDeny>(*response));
    // The failed build used up 0, so the same request now gets 1 instead of running into the taken
    // label again.
    EXPECT_EQ(created_label(request(app, "https://a.test/")), "provider-consent-1");
}

TEST_F(NewWindowGuard, SandboxRefusesEveryNewWindow) {
    HeadlessApp app(HeadlessApp::Options{"io.yelt.desktop.sandbox", {}, {}});
    ASSERT_TRUE(app.started());
    // This address opens a consent window in the default edition, so only the sandbox can be the
    // reason for the denial.
    auto response = request(app, "https://login.example.test/");
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(std::holds_alternative<window::NewWindowDeny>(*response));
    EXPECT_EQ(app.backend().window_labels(), std::vector<std::string>{"main"});
}

// Setup hands the main window's navigation guard the edition's sandbox flag.
TEST(NavigationGuard, TheMainWindowKeepsTheSandboxToItsLocalServer) {
    struct Case {
        const char* bundle_id;
        const char* target;
        bool allowed;
    };
    // The second and third cases share one address and differ only in the edition, so the
    // differing answers show that the flag reaches the guard.
    const std::vector<Case> cases = {
        {"io.yelt.desktop.sandbox", "http://127.0.0.1:1470/", true},
        {"io.yelt.desktop.sandbox", "https://example.test/", false},
        {"io.yelt.desktop", "https://example.test/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bundle_id) + " " + c.target);
        HeadlessApp app(HeadlessApp::Options{c.bundle_id, {}, {}});
        ASSERT_TRUE(app.started());
        auto target = url::parse(c.target);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(app.backend().navigate("main", *target), c.allowed);
    }
}

}  // namespace
}  // namespace yelt
