#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "window/acl/acl.hpp"
#include "window/plugin.hpp"

namespace yelt::config {

// A capability: the windows and web views it is for, whether it covers the application's own
// pages or outside ones, and the permissions it grants. A permission is named by its identifier
// in the program's manifest ("allow-export-text") or as manifest key, colon and identifier
// ("core:window:allow-minimize"); a permission set can be named the same way.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    window::GrantContext context = window::LocalPages{};
    std::vector<std::string> permissions;
};

inline constexpr std::string_view missing_app_manifest =
    "the permission manifests hold no manifest of the program's own commands";

// The one capability of the program: window `main`, on the application's own pages, may call
// the 28 own commands and every command of `plugins` that its declaration grants to window
// `main` (GrantPolicy::main_window).
Capability main_capability(std::span<const window::PluginCommands> plugins);

// Turns capabilities into the command table: every command a granted permission allows gets
// the capability's grant under its command key, every command it denies likewise in the denied
// map. Fails on a permission that no manifest holds, and when `manifests` hold no manifest of
// the program's own commands (their key is app_manifest_key).
std::expected<window::ResolvedCommandTable, std::string> resolve_capabilities(
    const window::Manifests& manifests, const std::vector<Capability>& capabilities);

}  // namespace yelt::config
