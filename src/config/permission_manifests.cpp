/*
 * Makes the permission manifests in which capability references are looked up, from the command
 * declarations of the program and its plugins.
 */
#include "config/permission_manifests.hpp"

#include <string>

#include "config/command_names.hpp"
#include "window/acl/acl_builders.hpp"
#include "window/plugin_manifests.hpp"

namespace yelt::config {

window::Manifest app_manifest() {
    return window::manifest_for_commands(own_command_names, {});
}

// The members carry full manifest keys, so this set resolves only when the manifests of all four
// plugins are in the same collection.
window::Manifest core_manifest() {
    window::Manifest manifest;
    manifest.default_set = window::PermissionSet{
        "default",
        "",
        {"core:event:default", "core:window:default", "core:webview:default", "core:app:default"}};
    return manifest;
}

window::Manifests build_permission_manifests(std::span<const window::PluginCommands> plugins) {
    window::Manifests manifests;
    for (const auto& plugin : plugins) {
        manifests.emplace(std::string(plugin.manifest_key), window::plugin_manifest(plugin));
    }
    manifests.emplace(app_manifest_key, app_manifest());
    manifests.emplace(core_manifest_key, core_manifest());
    return manifests;
}

}  // namespace yelt::config
