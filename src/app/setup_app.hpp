#pragma once

#include <expected>
#include <string>

#include "window/app_handle.hpp"

namespace yelt::app {

// Runs once, on the window thread, when the event loop is ready. A failure stops the program.
std::expected<void, std::string> setup_app(const window::AppHandle& app);

}  // namespace yelt::app
