/*
 * Joins the window layer's plugin declarations with the updater's and hands the combined table to
 * the context builder.
 */
#include "app/program_context.hpp"

#include <algorithm>
#include <array>

#include "config/app_context.hpp"
#include "updater/updater_plugin.hpp"
#include "window/plugins/core_plugins.hpp"

namespace yelt::app {

// The array is static because the returned span only points at it. It has one slot more than the
// layer's table, and the updater takes that last slot.
std::span<const window::PluginCommands> plugin_commands() {
    static const auto plugins = [] {
        const auto layer = window::layer_plugin_commands();
        std::array<window::PluginCommands, std::tuple_size_v<decltype(layer)> + 1> all;
        std::ranges::copy(layer, all.begin());
        all.back() = updater::updater_plugin_commands();
        return all;
    }();
    return plugins;
}

std::expected<window::Context, std::string> build_program_context(std::string_view bundle_id) {
    return config::build_app_context(plugin_commands(), bundle_id);
}

}  // namespace yelt::app
