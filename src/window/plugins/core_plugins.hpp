#pragma once

#include <memory>
#include <vector>

#include "window/plugin.hpp"

namespace yelt::window {

// The layer's built-in plugins that every application has: app, event, webview and window.
// The process and updater plugins are added by the program where it wants them.
std::vector<std::shared_ptr<Plugin>> core_plugins();

}  // namespace yelt::window
