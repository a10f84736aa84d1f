/*
 * Builds the program's one capability and turns capabilities into the command table. Each
 * permission reference is split into a manifest key and an identifier, looked up in the manifests,
 * and followed through permission sets down to single permissions, whose allowed and denied
 * commands enter the table under their command keys. All capabilities write into one shared table,
 * while the recorded grant changes with each capability. The first reference that cannot be
 * resolved ends the work, and the partly filled table is dropped.
 */
#include "config/capability.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "config/command_names.hpp"
#include "config/permission_manifests.hpp"
#include "window/acl/acl_builders.hpp"
#include "window/app_config.hpp"
#include "window/plugin_manifests.hpp"

namespace yelt::config {
namespace {

constexpr std::string_view default_set_identifier = "default";
// Permission sets can name each other; deeper chains than this are refused as cycles.
constexpr int max_set_depth = 16;

// Resolves the references of one capability. It holds only references itself, so the manifests,
// the table and the grant must outlive it.
struct Resolver {
    const window::Manifests& manifests;
    window::ResolvedCommandTable& table;
    const window::Grant& grant;

    // A command granted twice by the same capability keeps one grant.
    void add(std::vector<window::Grant>& grants) const {
        if (std::find(grants.begin(), grants.end(), grant) == grants.end()) {
            grants.push_back(grant);
        }
    }

    // An own command keeps its bare name, such as "export_text"; a plugin's command gets the
    // plugin's name in front, so the two cannot share a table entry when their command names are
    // equal.
    std::string command_key(std::string_view manifest_key, const std::string& command) const {
        if (manifest_key == app_manifest_key) {
            return command;
        }
        return "plugin:" + window::plugin_of_manifest(manifest_key) + "|" + command;
    }

    // Calls itself for the members of a set, one level deeper each time. The capability's own
    // reference has depth 0, so depth 16 is still resolved and 17 fails; without the limit, two
    // sets naming each other would recurse without end.
    std::expected<void, std::string> grant_reference(std::string_view reference, int depth) {
        if (depth > max_set_depth) {
            return std::unexpected(format_text("permission sets nest too deeply at {}", reference));
        }
        // The last colon splits the reference, since manifest keys can hold colons themselves:
        // "core:event:allow-listen" gives the key "core:event" and the identifier "allow-listen".
        // Without a colon, the program's own manifest is searched.
        std::string_view manifest_key = app_manifest_key;
        std::string_view identifier = reference;
        if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
            manifest_key = reference.substr(0, colon);
            identifier = reference.substr(colon + 1);
        }
        auto manifest = manifests.find(std::string(manifest_key));
        if (manifest == manifests.end()) {
            return std::unexpected(format_text("unknown permission {}", reference));
        }
        if (auto permission = manifest->second.permissions.find(std::string(identifier));
            permission != manifest->second.permissions.end()) {
            for (const auto& command : permission->second.commands.allow) {
                add(table.allowed[command_key(manifest_key, command)]);
            }
            for (const auto& command : permission->second.commands.deny) {
                add(table.denied[command_key(manifest_key, command)]);
            }
            return {};
        }
        // Sets are searched only when no permission has the identifier, and a listed set named
        // "default" comes before the manifest's default set.
        const window::PermissionSet* set = nullptr;
        if (auto found = manifest->second.permission_sets.find(std::string(identifier));
            found != manifest->second.permission_sets.end()) {
            set = &found->second;
        } else if (identifier == default_set_identifier && manifest->second.default_set) {
            set = &*manifest->second.default_set;
        }
        if (set == nullptr) {
            return std::unexpected(format_text("unknown permission {}", reference));
        }
        // In a set of "core:event", the member "allow-listen" is followed as
        // "core:event:allow-listen"; a member with a colon is taken as it stands.
        for (const auto& member : set->permissions) {
            // Members without a manifest key belong to the set's own manifest.
            std::string qualified =
                member.find(':') == std::string::npos && manifest_key != app_manifest_key
                    ? std::string(manifest_key) + ":" + member
                    : member;
            YELT_TRY(grant_reference(qualified, depth + 1));
        }
        return {};
    }
};

// "core:event:allow-listen": the allow permission of one command, named with its manifest key.
std::string allow_reference(const window::PluginCommands& plugin, std::string_view command) {
    return std::string(plugin.manifest_key) + ":" + window::allow_permission(command).identifier;
}

}  // namespace

Capability main_capability(std::span<const window::PluginCommands> plugins) {
    Capability capability;
    capability.identifier = std::string(window::main_window_label);
    capability.windows = {std::string(window::main_window_label)};
    // These identifiers must equal the ones in the program's manifest, or resolve_capabilities
    // fails with "unknown permission".
    for (auto command : own_command_names) {
        capability.permissions.push_back("allow-" + window::kebab_case(command));
    }
    for (const auto& plugin : plugins) {
        for (const auto& command : plugin.commands) {
            if (command.grant == window::GrantPolicy::main_window) {
                capability.permissions.push_back(allow_reference(plugin, command.name));
            }
        }
    }
    return capability;
}

std::expected<window::ResolvedCommandTable, std::string> resolve_capabilities(
    const window::Manifests& manifests, const std::vector<Capability>& capabilities) {
    // Own commands are checked like plugin commands: without their manifest none could be
    // granted, so the program could not start usefully; refuse to build such a table.
    if (!manifests.contains(std::string(app_manifest_key))) {
        return std::unexpected(std::string(missing_app_manifest));
    }
    window::ResolvedCommandTable table;
    for (const auto& capability : capabilities) {
        window::Grant grant{capability.context, capability.windows, capability.webviews};
        Resolver resolver{manifests, table, grant};
        for (const auto& permission : capability.permissions) {
            YELT_TRY(resolver.grant_reference(permission, 0));
        }
    }
    return table;
}

}  // namespace yelt::config
