#pragma once

#include <string_view>

#include "window/app_handle.hpp"
#include "window/scheme.hpp"

namespace yelt::app {

inline constexpr std::string_view picker_scheme = "yelt-picker";

// Serves the cloud-drive picker page and its script.
void serve_picker_asset(const window::AppHandle& app, window::SchemeRequest request,
                        window::SchemeResponder responder);

}  // namespace yelt::app
