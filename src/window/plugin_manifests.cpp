#include "window/plugin_manifests.hpp"

#include <array>

#include "window/acl_builders.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view core_prefix = "core:";

constexpr std::array<std::string_view, 1> app_commands = {"version"};
constexpr std::array<std::string_view, 3> event_commands = {"emit", "listen", "unlisten"};
constexpr std::array<std::string_view, 1> webview_commands = {"set_webview_zoom"};
constexpr std::array<std::string_view, 12> window_commands = {
    "close",         "current_monitor", "destroy",        "inner_size",
    "is_fullscreen", "minimize",        "scale_factor",   "set_fullscreen",
    "set_min_size",  "set_size",        "start_dragging", "toggle_maximize"};
constexpr std::array<std::string_view, 1> process_commands = {"restart"};
constexpr std::array<std::string_view, 4> updater_commands = {"check", "download",
                                                              "download_and_install", "install"};

}  // namespace

Manifests core_plugin_manifests() {
    Manifests manifests;
    manifests.emplace("core:app", manifest_for_commands(app_commands, {{"allow-version"}}));
    manifests.emplace(
        "core:event",
        manifest_for_commands(event_commands, {{"allow-listen", "allow-unlisten", "allow-emit"}}));
    for (auto key : {"core:image", "core:menu", "core:path", "core:resources", "core:tray"}) {
        manifests.emplace(key, manifest_for_commands({}, std::vector<std::string>{}));
    }
    manifests.emplace("core:webview",
                      manifest_for_commands(webview_commands, std::vector<std::string>{}));
    manifests.emplace(
        "core:window",
        manifest_for_commands(window_commands, {{"allow-current-monitor", "allow-inner-size",
                                                 "allow-is-fullscreen", "allow-scale-factor"}}));
    manifests.emplace("process", manifest_for_commands(process_commands, {{"allow-restart"}}));
    manifests.emplace(
        "updater",
        manifest_for_commands(updater_commands, {{"allow-check", "allow-download", "allow-install",
                                                  "allow-download-and-install"}}));
    return manifests;
}

std::string plugin_of_manifest(std::string_view manifest_key) {
    if (manifest_key.starts_with(core_prefix)) {
        manifest_key.remove_prefix(core_prefix.size());
    }
    return std::string(manifest_key);
}

}  // namespace yelt::window
