#include "window/plugins/process_plugin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text_format.hpp"
#include "window/app_core.hpp"
#include "window/app_handle.hpp"

namespace yelt::window {

bool ProcessPlugin::handle(const AppHandle& app, const Window&, std::string_view command,
                           const InvokeRequest&, InvokeResponder& responder) {
    if (command != "restart") {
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
    app.core()->relaunch_after_loop(*program_);
    app.exit(0);
    return true;
}

std::shared_ptr<Plugin> process_plugin() {
    return std::make_shared<ProcessPlugin>(platform::current_invocation());
}

}  // namespace yelt::window
