#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "window/bridge/invoke.hpp"

namespace yelt::window {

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

// The origin of a call that the page at `address` makes: local exactly when is_local_address
// says so. Every backend takes a call's origin from here, so that the command authority's local
// grants rest on this one rule.
PageOrigin page_origin(std::string_view address, const std::vector<std::string>& schemes);

}  // namespace yelt::window
