#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yelt::window::gtk {

// The application's own pages are served under this scheme and host, from the embedded
// interface assets.
inline constexpr std::string_view app_scheme = "yelt";
inline constexpr std::string_view app_origin = "yelt://localhost";

// The address a window loads for its configured `url`: an outside address as it stands, the
// application's own page under the application's origin.
std::string window_address(std::string_view url, bool remote);

// True for an address under the application's origin (and nothing else: no other host, port,
// user name or scheme).
bool is_app_page(std::string_view address);

// True for an address whose calls count as local: one of the application's own pages, or a page
// of one of the URI schemes the application registers.
bool is_local_address(std::string_view address, const std::vector<std::string>& schemes);

}  // namespace yelt::window::gtk
