#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "window/invoke.hpp"

namespace yelt::window::gtk {

// The script message channel the bridge posts calls to: window.webkit.messageHandlers.yelt.
inline constexpr std::string_view bridge_channel = "yelt";

// The event a window's close request is sent to its page as; a page that listens to it decides
// itself when the window goes (with "plugin:window|destroy").
inline constexpr std::string_view close_requested_event = "window:close-requested";

// The script the layer injects into its own pages, before any of the page's scripts run. It
// keeps the per-launch key to itself and gives the page `window.__YELT_BRIDGE__` with
// invoke(command, payload) -> Promise, listen(event, handler) -> Promise<id> (the id of the
// subscription that the event plugin made) and unlisten(event, id).
std::string bridge_script(std::string_view invoke_key);

// What a call's answer is sent back to the page as: {"ok":..,"value":..}, or an empty text when
// the call was dropped (the page's promise then never settles).
std::string answer_text(const std::optional<InvokeAnswer>& answer);

// A script that hands an event to the page's bridge: to the subscription `listener`, or to every
// subscription of the event when none is given.
std::string dispatch_script(std::string_view event, const Json& payload,
                            std::optional<std::uint64_t> listener);

}  // namespace yelt::window::gtk
