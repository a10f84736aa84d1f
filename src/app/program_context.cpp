#include "app/program_context.hpp"

#include <array>

#include "config/app_context.hpp"
#include "updater/updater_plugin.hpp"

namespace yelt::app {

std::span<const window::PluginCommands> program_plugin_commands() {
    static const std::array<window::PluginCommands, 1> plugins = {
        updater::updater_plugin_commands()};
    return plugins;
}

std::expected<window::Context, std::string> build_program_context(std::string_view bundle_id) {
    return config::build_app_context(program_plugin_commands(), bundle_id);
}

}  // namespace yelt::app
