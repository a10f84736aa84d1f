#pragma once

#include "window/call.hpp"

namespace yelt::app {

// The one entry through which the interface's calls reach native code. Returns false for a
// name that matches no command; the window layer then answers the call itself.
bool invoke_handler(window::Invoke& call);

}  // namespace yelt::app
