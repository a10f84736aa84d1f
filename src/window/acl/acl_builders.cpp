/*
 * Builds permission manifests from plain command names. manifest_for_commands makes an allow and a
 * deny permission per command through the two builders, which write the identifier in kebab case
 * but keep the command itself unchanged.
 */
#include "window/acl/acl_builders.hpp"

#include <algorithm>

namespace yelt::window {

std::string kebab_case(std::string_view command) {
    std::string kebab(command);
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    return kebab;
}

Permission allow_permission(std::string_view command) {
    Permission permission;
    permission.identifier = "allow-" + kebab_case(command);
    permission.commands.allow = {std::string(command)};
    return permission;
}

Permission deny_permission(std::string_view command) {
    Permission permission;
    permission.identifier = "deny-" + kebab_case(command);
    permission.commands.deny = {std::string(command)};
    return permission;
}

Manifest manifest_for_commands(std::span<const std::string_view> commands,
                               std::optional<std::vector<std::string>> default_members) {
    Manifest manifest;
    for (auto command : commands) {
        for (auto permission : {allow_permission(command), deny_permission(command)}) {
            // Copied first because the emplace call moves permission away. emplace keeps an
            // existing entry, so a command listed twice adds nothing the second time.
            auto identifier = permission.identifier;
            manifest.permissions.emplace(std::move(identifier), std::move(permission));
        }
    }
    // An empty list still yields a default set; only nullopt leaves it out.
    if (default_members) {
        manifest.default_set = PermissionSet{"default", "", std::move(*default_members)};
    }
    return manifest;
}

}  // namespace yelt::window
