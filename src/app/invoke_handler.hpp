#pragma once

#include <string_view>

#include "window/call.hpp"

namespace yelt::app {

// The one entry through which the interface's calls reach native code. Returns false for a
// name that matches no command; the window layer then answers the call itself.
bool invoke_handler(window::Invoke& call);

// Whether the named command runs at once (inside the handler); the window layer delivers the
// calls of those on its call thread, never on the window thread.
bool runs_at_once(std::string_view command);

}  // namespace yelt::app
