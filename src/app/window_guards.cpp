/*
 * Decides what web content in the main window may do: where it may navigate and which new windows
 * it may open. Both guards depend on the sandbox flag, but in opposite ways: it narrows navigation
 * to one local address and refuses new windows altogether.
 */
#include "app/window_guards.hpp"

#include <string>

namespace yelt::app {
namespace {

constexpr std::string_view sandbox_host = "127.0.0.1";
constexpr std::uint16_t sandbox_port = 1470;

}  // namespace

bool allow_navigation(bool sandbox, const url::Url& target) {
    if (!sandbox) {
        return true;
    }
    return target.scheme() == "http" && target.hostname() == sandbox_host &&
           target.port_number() == sandbox_port && target.username().empty() &&
           target.password().empty();
}

window::NewWindowResponse handle_new_window_request(
    const window::AppHandle& app, const std::shared_ptr<std::atomic<std::uint64_t>>& counter,
    bool sandbox, const url::Url& target, const window::NewWindowFeatures& features) {
    if (sandbox || target.scheme() != "https" || !target.username().empty() ||
        !target.password().empty()) {
        return window::NewWindowDeny{};
    }
    // The number is used up even if the build fails, so a label is not tried twice: a counter at 0
    // gives provider-consent-0, then provider-consent-1.
    const std::uint64_t number = counter->fetch_add(1);
    window::WindowBuilder builder(app, std::string(consent_window_prefix) + std::to_string(number),
                                  target.href(), true);
    builder.window_features(features)
        .title(std::string(consent_window_title))
        .inner_size(consent_window_width, consent_window_height);
    auto window = builder.build();
    if (!window) {
        return window::NewWindowDeny{};
    }
    return window::NewWindowCreate{*window};
}

}  // namespace yelt::app
