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

// The failure with which a request for the application's own pages is ended when it comes from a
// web view that may not show them (a window opened for a page's request, or one for an outside
// address): no document of the application's origin is ever made there.
inline constexpr std::string_view own_pages_elsewhere =
    "the application's own pages are shown in its own window only";

}  // namespace yelt::window::gtk
