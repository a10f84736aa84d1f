#pragma once

#include <string>
#include <string_view>

#include "window/acl/acl.hpp"
#include "window/plugin.hpp"

namespace yelt::window {

// The manifest of a plugin, made from its declaration: the allow and deny permission of every
// command it offers, and a default set of the allow permissions of the commands marked for it,
// in the order they are declared.
Manifest plugin_manifest(const PluginCommands& plugin);

// The plugin that a manifest key belongs to: "core:window" -> "window", "process" -> "process".
std::string plugin_of_manifest(std::string_view manifest_key);

}  // namespace yelt::window
