#pragma once

#include <memory>
#include <string_view>

#include "window/plugin.hpp"

namespace yelt::window {

inline constexpr std::string_view expected_zoom = "a zoom factor above 0";

// The commands of the webview plugin, granted to window `main`; its default set is empty.
PluginCommands webview_plugin_commands();

// "plugin:webview|set_webview_zoom": sets the zoom factor `value` of the calling web view (or
// of the one named by `label`).
class WebviewPlugin : public Plugin {
  public:
    std::string_view name() const override { return webview_plugin_commands().plugin_name(); }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;
};

std::shared_ptr<Plugin> webview_plugin();

}  // namespace yelt::window
