#pragma once

#include <string>
#include <string_view>

#include "window/app_handle.hpp"
#include "window/scheme.hpp"

namespace yelt::app {

inline constexpr std::string_view picker_scheme = "yelt-picker";

inline constexpr std::string_view picker_page_path = "/google-drive-picker.html";
inline constexpr std::string_view picker_script_path = "/google-drive-picker.js";
inline constexpr std::string_view picker_page_type = "text/html; charset=utf-8";
inline constexpr std::string_view picker_script_type = "text/javascript; charset=utf-8";

// The picker page and its script, byte for byte the interface's frontend/google-drive-picker.html
// and frontend/google-drive-picker.js (compiled in from those files).
std::string_view picker_page();
std::string_view picker_script();

// The Content-Security-Policy of both answers. The page carries the same policy in a meta
// element, with 'self' first among its script sources.
const std::string& picker_policy();

// The answer for a request URI: only its path counts (the query is ignored, an empty path is
// "/"), compared byte for byte with the two files' paths; anything else is 404 with no headers
// and an empty body.
window::SchemeResponse picker_answer(std::string_view uri);

// The `yelt-picker` scheme's handler: answers every request at once, whatever its method, host,
// headers or body.
void serve_picker_asset(const window::AppHandle& app, window::SchemeRequest request,
                        window::SchemeResponder responder);

}  // namespace yelt::app
