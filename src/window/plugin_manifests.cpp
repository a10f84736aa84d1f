/*
 * Turns a plugin's command list into its permission manifest, and reduces a manifest key to the
 * plugin name that calls use.
 */
#include "window/plugin_manifests.hpp"

#include <vector>

#include "window/acl/acl_builders.hpp"

namespace yelt::window {

Manifest plugin_manifest(const PluginCommands& plugin) {
    std::vector<std::string_view> commands;
    std::vector<std::string> default_members;
    for (const auto& command : plugin.commands) {
        commands.push_back(command.name);
        if (command.in_default_set) {
            default_members.push_back(allow_permission(command.name).identifier);
        }
    }
    return manifest_for_commands(commands, std::move(default_members));
}

std::string plugin_of_manifest(std::string_view manifest_key) {
    // An empty command list is enough here, since plugin_name reads only the key.
    return std::string(PluginCommands{manifest_key, {}}.plugin_name());
}

}  // namespace yelt::window
