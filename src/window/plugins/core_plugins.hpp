#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "window/plugin.hpp"

namespace yelt::window {

// One plugin of the layer: its declaration, how it is made, and whether the layer adds it to
// every application or the program adds it where it wants it (the process plugin).
struct LayerPlugin {
    PluginCommands (*commands)();
    std::shared_ptr<Plugin> (*make)();
    bool in_every_application;
};

inline constexpr std::size_t layer_plugin_count = 5;

// The layer's plugins, each listed once: app, event, webview, window and process.
std::span<const LayerPlugin, layer_plugin_count> layer_plugins();

// The plugins of the table that every application has: app, event, webview and window.
std::vector<std::shared_ptr<Plugin>> core_plugins();

// The declarations of the table, in its order, the process plugin among them.
std::array<PluginCommands, layer_plugin_count> layer_plugin_commands();

}  // namespace yelt::window
