#pragma once

#include <array>
#include <memory>
#include <vector>

#include "window/plugin.hpp"

namespace yelt::window {

// The layer's built-in plugins that every application has: app, event, webview and window.
// The process plugin is added by the program where it wants it.
std::vector<std::shared_ptr<Plugin>> core_plugins();

// The declarations of the layer's plugins, the process plugin among them: app, event, webview,
// window and process.
std::array<PluginCommands, 5> layer_plugin_commands();

}  // namespace yelt::window
