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
// command table. `plugins` declare every plugin the application can have (the window layer's and
// the program's own): each gets its manifest, and window `main` is granted the commands each
// declaration grants it.
std::expected<window::Context, std::string> build_app_context(
    std::span<const window::PluginCommands> plugins, std::string_view bundle_id = built_bundle_id);

}  // namespace yelt::config
