#include "window/plugins/process_plugin.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include "common/text_format.hpp"

#include "window/app_handle.hpp"

extern char** environ;

namespace yelt::window {
namespace {

// Starts a new instance of this executable with the same environment.
std::expected<void, std::string> start_new_instance() {
    char path[] = "/proc/self/exe";
    char* argv[] = {path, nullptr};
    pid_t child = 0;
    if (int error = posix_spawn(&child, path, nullptr, nullptr, argv, environ); error != 0) {
        return std::unexpected(format_text("failed to restart: {}", std::strerror(error)));
    }
    return {};
}

}  // namespace

bool ProcessPlugin::handle(const AppHandle& app, const Window&, std::string_view command,
                           const InvokeRequest&, InvokeResponder& responder) {
    if (command != "restart") {
        return false;
    }
    if (auto started = start_new_instance(); !started) {
        responder.reject(Json(started.error()));
        return true;
    }
    responder.resolve(Json(nullptr));
    app.exit(0);
    return true;
}

std::shared_ptr<Plugin> process_plugin() { return std::make_shared<ProcessPlugin>(); }

}  // namespace yelt::window
