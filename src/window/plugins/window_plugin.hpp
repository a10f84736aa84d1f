#pragma once

#include <memory>
#include <string_view>

#include "window/plugin.hpp"

namespace yelt::window {

inline constexpr std::string_view expected_size =
    "an object with the numbers `width` and `height`, both 0 or more";
inline constexpr std::string_view expected_optional_size =
    "an object with the numbers `width` and `height`, or null";

// The commands of the window plugin, all granted to window `main`; current_monitor, inner_size,
// is_fullscreen and scale_factor are in its default set.
PluginCommands window_plugin_commands();

// "plugin:window|<command>": the window controls of the custom title bar. Each acts on the
// calling window, or on the one named by `label`: close (raises the close request), destroy,
// minimize, toggle_maximize, is_fullscreen, set_fullscreen (`value`: boolean),
// start_dragging, current_monitor, scale_factor, inner_size (physical pixels), set_size and
// set_min_size (`value`: {width, height} in logical pixels; null clears the minimum).
class WindowPlugin : public Plugin {
  public:
    std::string_view name() const override { return window_plugin_commands().plugin_name(); }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;
};

std::shared_ptr<Plugin> window_plugin();

}  // namespace yelt::window
