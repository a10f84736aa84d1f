#include "window/plugins/core_plugins.hpp"

#include "window/plugins/app_plugin.hpp"
#include "window/plugins/event_plugin.hpp"
#include "window/plugins/process_plugin.hpp"
#include "window/plugins/webview_plugin.hpp"
#include "window/plugins/window_plugin.hpp"

namespace yelt::window {

std::vector<std::shared_ptr<Plugin>> core_plugins() {
    return {app_plugin(), event_plugin(), webview_plugin(), window_plugin()};
}

std::array<PluginCommands, 5> layer_plugin_commands() {
    return {app_plugin_commands(), event_plugin_commands(), webview_plugin_commands(),
            window_plugin_commands(), process_plugin_commands()};
}

}  // namespace yelt::window
