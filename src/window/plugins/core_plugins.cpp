/*
 * Keeps one table of the layer's plugins and derives from it both the plugin objects an
 * application starts with and the full list of declarations.
 */
#include "window/plugins/core_plugins.hpp"

#include <algorithm>

#include "window/plugins/app_plugin.hpp"
#include "window/plugins/event_plugin.hpp"
#include "window/plugins/process_plugin.hpp"
#include "window/plugins/webview_plugin.hpp"
#include "window/plugins/window_plugin.hpp"

namespace yelt::window {
namespace {

// The size must match the entries: one too many does not compile, while a missing one would leave
// null function pointers that layer_plugin_commands then calls.
constexpr std::array<LayerPlugin, layer_plugin_count> table = {{
    {app_plugin_commands, app_plugin, true},
    {event_plugin_commands, event_plugin, true},
    {webview_plugin_commands, webview_plugin, true},
    {window_plugin_commands, window_plugin, true},
    {process_plugin_commands, process_plugin, false},
}};

}  // namespace

std::span<const LayerPlugin, layer_plugin_count> layer_plugins() {
    return table;
}

std::vector<std::shared_ptr<Plugin>> core_plugins() {
    std::vector<std::shared_ptr<Plugin>> plugins;
    for (const auto& plugin : table) {
        // Four of the five entries pass; the process plugin is declared but not made here.
        if (plugin.in_every_application) {
            plugins.push_back(plugin.make());
        }
    }
    return plugins;
}

std::array<PluginCommands, layer_plugin_count> layer_plugin_commands() {
    std::array<PluginCommands, layer_plugin_count> commands;
    std::ranges::transform(table, commands.begin(),
                           [](const LayerPlugin& plugin) { return plugin.commands(); });
    return commands;
}

}  // namespace yelt::window
