/*
 * Answers one command with the application's package version as text; for other names it returns
 * false and leaves the responder untouched.
 */
#include "window/plugins/app_plugin.hpp"

#include <array>

#include "common/semantic_version.hpp"
#include "window/app_handle.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view version_command = "version";
constexpr std::array<PluginCommand, 1> commands = {
    {{version_command, true, GrantPolicy::main_window}}};

}  // namespace

// The returned span points into the constexpr array above, which has static storage, so the
// declaration may be kept.
PluginCommands app_plugin_commands() {
    return {"core:app", commands};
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
