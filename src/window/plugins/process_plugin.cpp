#include "window/plugins/process_plugin.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/text_format.hpp"
#include "window/app_handle.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view restart_command = "restart";
constexpr std::array<PluginCommand, 1> commands = {
    {{restart_command, true, GrantPolicy::main_window}}};

}  // namespace

PluginCommands process_plugin_commands() {
    return {"process", commands};
}

bool ProcessPlugin::handle(const AppHandle& app, const Window&, std::string_view command,
                           const InvokeRequest&, InvokeResponder& responder) {
    if (command != restart_command) {
        return false;
    }
    if (!program_) {
        responder.reject(Json(format_text("failed to restart: {}", program_.error())));
        return true;
    }
    // The new image is started only after this one has ended its loop; what can be checked
    // before is checked now, while the page can still be told.
    if (::access(program_->executable.c_str(), X_OK) != 0) {
        responder.reject(Json(format_text("failed to restart: {}", std::strerror(errno))));
        return true;
    }
    responder.resolve(Json(nullptr));
    app.relaunch_after_loop(*program_);
    app.exit(0);
    return true;
}

std::shared_ptr<Plugin> process_plugin() {
    return std::make_shared<ProcessPlugin>(platform::current_invocation());
}

}  // namespace yelt::window
