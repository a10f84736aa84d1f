#include "config/permission_manifests.hpp"

#include "config/command_names.hpp"
#include "window/acl_builders.hpp"
#include "window/plugin_manifests.hpp"

namespace yelt::config {

window::Manifest app_manifest() {
    return window::manifest_for_commands(own_command_names, {});
}

window::Manifest core_manifest() {
    window::Manifest manifest;
    manifest.default_set =
        window::PermissionSet{"default",
                              "",
                              {"core:path:default", "core:event:default", "core:window:default",
                               "core:webview:default", "core:app:default", "core:image:default",
                               "core:resources:default", "core:menu:default", "core:tray:default"}};
    return manifest;
}

window::Manifests build_permission_manifests() {
    window::Manifests manifests = window::core_plugin_manifests();
    manifests.emplace(app_manifest_key, app_manifest());
    manifests.emplace(core_manifest_key, core_manifest());
    return manifests;
}

}  // namespace yelt::config
