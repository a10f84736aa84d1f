#pragma once

#include <span>
#include <string_view>

#include "window/acl/acl.hpp"
#include "window/plugin.hpp"

namespace yelt::config {

// The key of the program's own manifest.
inline constexpr std::string_view app_manifest_key = "__app-acl__";
inline constexpr std::string_view core_manifest_key = "core";

// The program's own manifest: for each own command its `allow-` and `deny-` permission, and
// nothing else.
window::Manifest app_manifest();

// The `core` manifest: only its default set, naming the default sets of the layer's core plugins.
window::Manifest core_manifest();

// All manifests, keyed: the program's, `core`, and one for each of `plugins` (the window layer's
// and the program's own), made from the plugin's declaration.
window::Manifests build_permission_manifests(std::span<const window::PluginCommands> plugins);

}  // namespace yelt::config
