#pragma once

#include <string_view>

namespace yelt::window {

// The script of the page's world (page_bridge.js, compiled in without its first comment lines),
// its tokens not yet replaced: the backend that injects it puts in its own values.
std::string_view page_bridge_source();

}  // namespace yelt::window
