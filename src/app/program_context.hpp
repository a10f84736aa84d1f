#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/editions.hpp"
#include "window/context.hpp"
#include "window/plugin.hpp"

namespace yelt::app {

// The plugins the program adds of its own beside the window layer's: the updater. Their
// manifests and grants are in every edition's table, whether setup registers them or not.
std::span<const window::PluginCommands> program_plugin_commands();

// The application context of an edition, with the program's plugins in its command table.
std::expected<window::Context, std::string> build_program_context(
    std::string_view bundle_id = config::built_bundle_id);

}  // namespace yelt::app
