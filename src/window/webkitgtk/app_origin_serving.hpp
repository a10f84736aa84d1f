#pragma once

#include <string_view>

#include "window/context.hpp"
#include "window/scheme.hpp"

namespace yelt::window::gtk {

// The answer to a request for `path` under the application's own origin.
SchemeResponse serve_app_origin_path(const Context& context, std::string_view path);

}  // namespace yelt::window::gtk
