#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <jsc/jsc.h>

#include "common/json.hpp"
#include "window/invoke.hpp"
#include "window/webkitgtk/web_process/bridge_channel.hpp"

namespace yelt::window::gtk {

// The event a window's close request is sent to its page as; a page that listens to it decides
// itself when the window goes (with "plugin:window|destroy").
inline constexpr std::string_view close_requested_event = "window:close-requested";

// The script the layer injects into its own pages, before any of the page's scripts run. It
// keeps the per-launch key to itself and gives the page `window.__YELT_BRIDGE__` with
// invoke(command, payload) -> Promise, listen(event, handler) -> Promise<id> (the id of the
// subscription that the event plugin made) and unlisten(event, id).
std::string bridge_script(std::string_view invoke_key);

// The call that a message posted to the bridge's channel carries: command, payload text and
// key (the caller adds the window and the page it came from). The key is read first: a message
// that is not an object, or whose key is not `invoke_key`, is dropped (nullopt) before anything
// else of it is looked at, so a page without the key cannot have the window thread copy a
// payload of any size. Without the key there is nothing to answer, as for every dropped call.
std::optional<InvokeRequest> read_bridge_call(JSCValue* message, std::string_view invoke_key);

// What a call's answer is sent back to the page as: {"ok":..,"value":..} (window::answer_text),
// or an empty text when the call was dropped (the page's promise then never settles).
std::string answer_text(const std::optional<InvokeAnswer>& answer);

// A script that hands an event to the page's bridge: to the subscription `listener`, or to every
// subscription of the event when none is given.
std::string dispatch_script(std::string_view event, const Json& payload,
                            std::optional<std::uint64_t> listener);

}  // namespace yelt::window::gtk
