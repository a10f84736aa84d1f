#pragma once

#include <string_view>

namespace yelt::window::gtk {

// The script message channel the bridge posts calls to: window.webkit.messageHandlers.yelt.
// Shared by the program and its web process extension.
inline constexpr std::string_view bridge_channel = "yelt";

}  // namespace yelt::window::gtk
