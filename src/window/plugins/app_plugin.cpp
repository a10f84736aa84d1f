#include "window/plugins/app_plugin.hpp"

#include <array>

#include "window/app_handle.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view version_command = "version";
constexpr std::array<PluginCommand, 1> commands = {
    {{version_command, true, GrantPolicy::main_window}}};

}  // namespace

PluginCommands app_plugin_commands() {
    return {"core:app", commands};
}

std::string version_text(const SemanticVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

bool AppPlugin::handle(const AppHandle& app, const Window&, std::string_view command,
                       const InvokeRequest&, InvokeResponder& responder) {
    if (command != version_command) {
        return false;
    }
    responder.resolve(Json(version_text(app.package_info().version)));
    return true;
}

std::shared_ptr<Plugin> app_plugin() {
    return std::make_shared<AppPlugin>();
}

}  // namespace yelt::window
