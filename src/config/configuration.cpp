#include "config/configuration.hpp"

#include <charconv>
#include "common/text_format.hpp"

#include "common/try.hpp"
#include "config/deployment_values.hpp"
#include "window/app_config.hpp"

namespace yelt::config {
namespace {

window::WindowConfig main_window() {
    window::WindowConfig main;
    main.label = std::string(window::main_window_label);
    main.create = false;
    main.url = "index.html";
    main.title = "Yelt";
    main.width = 1440;
    main.height = 940;
    main.min_width = 1280;
    main.min_height = 800;
    main.background_color = window::Color{48, 48, 48, 255};
    main.theme = window::Theme::Light;
    main.title_bar_style = window::TitleBarStyle::Overlay;
    main.hidden_title = true;
    main.transparent = false;
    main.background_throttling = window::BackgroundThrottling::Disabled;
    return main;
}

Json updater_settings() {
    Json updater = Json::object();
    updater["endpoints"] = Json::array({std::string(deployment::update_feed)});
    updater["pubkey"] = std::string(deployment::updater_public_key);
    updater["requireSignedVersion"] = true;
    updater["windows"] = Json{{"installMode", "passive"}};
    return updater;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view whole) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    bool leading_zero = part.size() > 1 && part.front() == '0';
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || leading_zero) {
        return std::unexpected(format_text("invalid version `{}`", whole));
    }
    return value;
}

}  // namespace

std::string content_security_policy() {
    return format_text(
        "default-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' https://{} https://{} data: blob: {} {}; font-src 'self'; "
        "connect-src 'self' ipc: {} {}; script-src 'self'; object-src 'none'; base-uri 'self'; "
        "frame-src https://{} yelt-picker: {}",
        deployment::automation_platform.asset_host, deployment::automation_platform.image_host,
        deployment::google_subdomains, deployment::google_user_content_subdomains,
        deployment::ipc_http_origin, deployment::product_api_origin,
        deployment::automation_platform.web_host, deployment::picker_http_origin);
}

window::AppConfig build_configuration(std::string_view bundle_id) {
    window::AppConfig config;
    config.product_name = product_name;
    config.version = version_text;
    config.identifier = bundle_id;
    config.windows = {main_window()};
    config.csp = content_security_policy();
    config.plugins = Json::object();
    config.plugins["updater"] = updater_settings();
    return config;
}

std::expected<window::SemanticVersion, std::string> parse_version(std::string_view text) {
    window::SemanticVersion version;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
    }
    auto first = core.find('.');
    auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected(format_text("invalid version `{}`", text));
    }
    auto major = parse_number(core.substr(0, first), text);
    auto minor = parse_number(core.substr(first + 1, second - first - 1), text);
    auto patch = parse_number(core.substr(second + 1), text);
    if (!major || !minor || !patch) {
        return std::unexpected(format_text("invalid version `{}`", text));
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::expected<window::PackageInfo, std::string> build_package_info() {
    auto version = YELT_TRY(parse_version(version_text));
    return window::PackageInfo{std::string(product_name), version,
                               std::string(package_description)};
}

}  // namespace yelt::config
