/*
 * Puts together the application's fixed settings: the main window, the content security policy and
 * the updater's settings go into one configuration record, in which the caller's bundle identifier
 * is the only part that varies. The version is copied into that record as text; only the package
 * information parses it, so a malformed version shows up there as an error.
 */
#include "config/configuration.hpp"

#include "common/semantic_version.hpp"
#include "common/text_format.hpp"
#include "common/try.hpp"
#include "config/deployment_values.hpp"
#include "window/app_config.hpp"
#include "yelt/version.hpp"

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
    config.version = project_version;
    config.identifier = bundle_id;
    config.windows = {main_window()};
    config.csp = content_security_policy();
    config.plugins = Json::object();
    config.plugins["updater"] = updater_settings();
    return config;
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
    auto version = parse_semantic_version(text);
    if (!version) {
        return std::unexpected(format_text("invalid version `{}`", text));
    }
    return version;
}

// Fails only when project_version does not parse; "1.2", which lacks the patch number, would be
// refused.
std::expected<window::PackageInfo, std::string> build_package_info() {
    auto version = YELT_TRY(parse_version(project_version));
    return window::PackageInfo{std::string(product_name), version,
                               std::string(package_description)};
}

}  // namespace yelt::config
