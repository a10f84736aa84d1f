#pragma once

#include <string_view>

#include "window/acl.hpp"

namespace yelt::config {

// The key of the program's own manifest.
inline constexpr std::string_view app_manifest_key = "__app-acl__";
inline constexpr std::string_view core_manifest_key = "core";

// The program's own manifest: for each own command its `allow-` and `deny-` permission, and
// nothing else.
window::Manifest app_manifest();

// The `core` manifest: only its default set, naming the nine core default sets.
window::Manifest core_manifest();

// All 13 manifests: the program's, `core`, and those of the window layer's plugins.
window::Manifests build_permission_manifests();

}  // namespace yelt::config
