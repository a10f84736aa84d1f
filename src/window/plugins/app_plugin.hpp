#pragma once

#include <memory>
#include <string>

#include "window/app_config.hpp"
#include "window/plugin.hpp"

namespace yelt::window {

// The commands of the app plugin, in its default set and granted to window `main`: version.
PluginCommands app_plugin_commands();

// "plugin:app|version": the package version of the application context, as text.
class AppPlugin : public Plugin {
  public:
    std::string_view name() const override { return app_plugin_commands().plugin_name(); }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;
};

std::shared_ptr<Plugin> app_plugin();

}  // namespace yelt::window
