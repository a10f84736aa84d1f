#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "window/app_handle.hpp"
#include "window/bridge/payload.hpp"
#include "window/window.hpp"

namespace yelt::window {

inline constexpr std::string_view window_not_found = "window not found";

// The window a window or web-view command acts on: the one named by the optional `label`
// member, or the caller's own. The error is the text the page gets.
std::expected<Window, std::string> target_window(const AppHandle& app, const Window& caller,
                                                 const ArgumentSource& source);

}  // namespace yelt::window
