#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "window/invoke.hpp"

namespace yelt::window {

class AppHandle;
class Window;

// A group of commands reached as "plugin:<name>|<command>".
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs once when the plugin joins a running application (or when the loop is ready).
    virtual std::expected<void, std::string> setup(const AppHandle&) { return {}; }
    // Takes the call when it knows `command`; false leaves the responder unanswered.
    virtual bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                        const InvokeRequest& request, InvokeResponder& responder) = 0;
};

}  // namespace yelt::window
