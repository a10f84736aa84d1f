#pragma once

#include <string_view>

#include "window/app_handle.hpp"
#include "window/events.hpp"

namespace yelt::app {

inline constexpr std::string_view quit_requested_event = "yelt:quit-requested";

// The run-event handler: holds back an exit the program did not ask for while the main window's
// page listens for the quit request (so the interface can flush its work first), lets it go once
// that page is gone (its process ended or main left it for another page), and drains the save
// stores at the end. It runs on the window thread, but for the final exit, which comes on the
// call thread after the calls the pages made before it, since its drains may wait for a save's
// write.
void on_run_event(const window::AppHandle& app, window::RunEvent& event);

}  // namespace yelt::app
