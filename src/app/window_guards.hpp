#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/url.hpp"
#include "window/app_handle.hpp"
#include "window/window.hpp"

namespace yelt::app {

inline constexpr std::string_view consent_window_prefix = "provider-consent-";
inline constexpr std::string_view consent_window_title = "Connect your account";
inline constexpr double consent_window_width = 600;
inline constexpr double consent_window_height = 760;

// The main window's navigation guard: every navigation outside the sandbox edition; in it, only
// plain http to 127.0.0.1:1470 without credentials.
bool allow_navigation(bool sandbox, const url::Url& target);

// The main window's new-window guard: outside the sandbox edition an https address without
// credentials opens a consent window, numbered from `counter`; everything else is refused.
window::NewWindowResponse handle_new_window_request(
    const window::AppHandle& app, const std::shared_ptr<std::atomic<std::uint64_t>>& counter,
    bool sandbox, const url::Url& target, const window::NewWindowFeatures& features);

}  // namespace yelt::app
