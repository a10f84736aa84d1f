#pragma once

#include <string_view>

namespace yelt::window::gtk {

// Why the program does not start without its web process extension: the module's file name, then
// the folders it was looked for in.
inline constexpr std::string_view web_extension_missing =
    "the web process extension {} is in neither {} nor {}; without it a quit signal sent to "
    "every process of the session would end a page before it has saved its work";
// The same when the program cannot tell its own folder: the module's file name and the reason.
inline constexpr std::string_view web_extension_unplaced =
    "the web process extension {} cannot be looked for: the program's own folder is unknown "
    "({})";

}  // namespace yelt::window::gtk
