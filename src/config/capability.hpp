#pragma once

#include <expected>
#include <string>
#include <vector>

#include "window/acl.hpp"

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

// The one capability of the program: window `main`, on the application's own pages, may call
// the 28 own commands and 21 commands of the platform's plugins.
Capability main_capability();

// Turns capabilities into the command table: every command a granted permission allows gets
// the capability's grant under its command key, every command it denies likewise in the denied
// map. Fails on a permission that no manifest holds.
std::expected<window::ResolvedCommandTable, std::string> resolve_capabilities(
    const window::Manifests& manifests, const std::vector<Capability>& capabilities);

}  // namespace yelt::config
