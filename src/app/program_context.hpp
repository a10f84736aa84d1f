#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/editions.hpp"
#include "window/context.hpp"
#include "window/plugin.hpp"

namespace yelt::app {

// The declarations of every plugin the application can have: the window layer's (its table,
// window/plugins/core_plugins.hpp) and the program's own, the updater. Their manifests and grants
// are in every edition's table, whether setup registers the plugin or not.
std::span<const window::PluginCommands> plugin_commands();

// The application context of an edition, with every plugin in its command table.
std::expected<window::Context, std::string> build_program_context(
    std::string_view bundle_id = config::built_bundle_id);

}  // namespace yelt::app
