/*
 * Checks the values that the configuration code produces: the settings of each edition, the main
 * window, the content security policy, the updater settings, the package information and the
 * window icon. Each test builds what it needs anew and shares no state with the others, so they
 * can run in any order. Expected values are mostly written out literally, so a deliberate change
 * of a setting has to be made here as well. Only the first test goes through all the editions; the
 * window and updater tests look at the production one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "config/app_context.hpp"
#include "config/configuration.hpp"
#include "config/deployment_values.hpp"
#include "config/editions.hpp"
#include "yelt/version.hpp"

namespace yelt::config {
namespace {

// The identifier must come back exactly as it was passed in, while name, version and the number of
// windows are the same for each id. A failed ASSERT ends the whole test, so later editions are
// then not looked at.
TEST(Configuration, EveryEditionIsBuiltByTheSameCode) {
    for (auto id : edition_ids) {
        auto context = build_app_context({}, id);
        ASSERT_TRUE(context.has_value()) << id;
        EXPECT_EQ(context->config.identifier, id);
        EXPECT_EQ(context->config.product_name, "Yelt");
        EXPECT_EQ(context->config.version, project_version);
        ASSERT_EQ(context->config.windows.size(), 1U);
        EXPECT_TRUE(context->config.plugins.contains("updater"));
        EXPECT_TRUE(context->default_window_icon.has_value());
    }
    // Identifiers match as a whole and by exact case: a trailing space, capitals or a further
    // suffix such as ".qualification" make the answer false.
    EXPECT_TRUE(is_sandbox("io.yelt.desktop.sandbox"));
    EXPECT_FALSE(is_sandbox("io.yelt.desktop.sandbox "));
    EXPECT_FALSE(is_sandbox("IO.YELT.DESKTOP.SANDBOX"));
    EXPECT_TRUE(is_production("io.yelt.desktop"));
    EXPECT_FALSE(is_production("io.yelt.desktop.qualification"));
}

TEST(Configuration, MainWindowEntry) {
    auto config = build_configuration(production_id);
    // front() needs a window to be there; the test above asserts that each edition has exactly
    // one.
    const auto& main = config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.create);
    EXPECT_EQ(main.url, "index.html");
    EXPECT_FALSE(main.remote_url);
    EXPECT_EQ(main.title, "Yelt");
    EXPECT_EQ(main.width, 1440.0);
    EXPECT_EQ(main.height, 940.0);
    EXPECT_EQ(main.min_width, 1280.0);
    EXPECT_EQ(main.min_height, 800.0);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(main.background_color, (window::Color{48, 48, 48, 255}));
    EXPECT_EQ(main.theme, window::Theme::Light);
    EXPECT_EQ(main.title_bar_style, window::TitleBarStyle::Overlay);
    EXPECT_TRUE(main.hidden_title);
    EXPECT_FALSE(main.transparent);
    EXPECT_EQ(main.background_throttling, window::BackgroundThrottling::Disabled);
    EXPECT_TRUE(main.resizable && main.closable);
    EXPECT_TRUE(main.visible && main.decorations && main.focus);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.center || main.always_on_top);
    EXPECT_FALSE(main.position.has_value());
}

// The policy is compared as one string, so the order of directives and sources and the single
// spaces between them count too.
TEST(Configuration, PolicyText) {
    EXPECT_EQ(
        content_security_policy(),
        "default-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' https://assets.pipedream.net https://pipedream.com data: blob: "
        "https://*.google.com https://*.googleusercontent.com; font-src 'self'; "
        "connect-src 'self' ipc: http://ipc.localhost https://api.yelt.io; script-src 'self'; "
        "object-src 'none'; base-uri 'self'; frame-src https://pipedream.com yelt-picker: "
        "http://yelt-picker.localhost");
    EXPECT_EQ(build_configuration(production_id).csp, content_security_policy());
    // The platform whose pages and images the policy admits is the one whose links open at once.
    EXPECT_NE(std::ranges::find(deployment::TRUSTED_LINK_HOSTS, std::string_view("pipedream.com")),
              deployment::TRUSTED_LINK_HOSTS.end());
}

TEST(Configuration, UpdaterSettingsKeepTheirOrderAndTypes) {
    auto config = build_configuration(production_id);
    ASSERT_EQ(config.plugins.size(), 1U);
    const Json& updater = config.plugins.at("updater");
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the comparison below covers their order as
    // well as their names.
    for (auto it = updater.begin(); it != updater.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
    ASSERT_TRUE(updater["endpoints"].is_array());
    ASSERT_EQ(updater["endpoints"].size(), 1U);
    EXPECT_EQ(updater["endpoints"][0], "https://yelt.io/desktop-updates/windows");
    // The type is asserted first because the conversion to a string on the next line needs a
    // string value. Only the length of the key is checked, not its text.
    ASSERT_TRUE(updater["pubkey"].is_string());
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152U);
    // Comparing with a JSON boolean also fixes the type: the string "true" would not be equal.
    EXPECT_EQ(updater["requireSignedVersion"], Json(true));
    EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");
}

TEST(Configuration, VersionAndPackage) {
    auto package = build_package_info();
    ASSERT_TRUE(package.has_value());
    // The numbers come from the project's version constants, so a version bump needs no edit here;
    // the last two fields must be empty.
    EXPECT_EQ(package->version, (SemanticVersion{project_version_major, project_version_minor,
                                                 project_version_patch, "", ""}));
    EXPECT_EQ(package->name, "Yelt");
    EXPECT_EQ(package->description, "Yelt desktop application");

    struct Case {
        const char* text;
        bool ok;
    };
    // Three numeric parts are required: "1.2" has too few, "01.2.3" has a leading zero and "1.x.3"
    // has a letter, so each is refused, as is empty text. A suffix after "-" and another after "+"
    // are accepted.
    for (auto [text, ok] :
         {Case{"1.2.3", true}, Case{"1.2.3-beta.1+build5", true}, Case{"1.2", false},
          Case{"01.2.3", false}, Case{"1.x.3", false}, Case{"", false}}) {
        EXPECT_EQ(parse_version(text).has_value(), ok) << text;
    }
}

// The first test only asks that an icon is present; this one decodes the PNG and checks its size.
TEST(Configuration, DefaultWindowIconIsThe32PixelBundleIcon) {
    auto icon = load_window_icon(default_window_icon_png());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32U);
    EXPECT_EQ(icon->height, 32U);
}

}  // namespace
}  // namespace yelt::config
