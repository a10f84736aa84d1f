#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/editions.hpp"
#include "window/context.hpp"
#include "window/plugin.hpp"

namespace yelt::config {

// The bytes of icons/32x32.png.
std::span<const std::uint8_t> default_window_icon_png();

// Reads the size of a PNG image from its header; nullopt when it is no PNG.
std::optional<window::Icon> load_window_icon(std::span<const std::uint8_t> png);

// Assembles the application context for an edition: configuration, package information, the
// default window icon, and the command authority with the permission manifests and the resolved
// command table. `program_plugins` are the plugins the program adds of its own beside the window
// layer's: their manifests join the table and window `main` is granted all their commands.
std::expected<window::Context, std::string> build_app_context(
    std::span<const window::PluginCommands> program_plugins,
    std::string_view bundle_id = built_bundle_id);

}  // namespace yelt::config
