#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <jsc/jsc.h>

#include "window/invoke.hpp"
#include "window/page_bridge.hpp"

namespace yelt::window::gtk {

// The WebKit half of the page bridge (window/page_bridge.hpp): the page's script, and the reading
// of what it posts to WebKit's script message channel.

// The script the layer injects into its own pages, before any of the page's scripts run. It
// keeps the per-launch key to itself and gives the page `window.__YELT_BRIDGE__` with
// invoke(command, payload) -> Promise, listen(event, handler) -> Promise<id> (the id of the
// subscription that the event plugin made) and unlisten(event, id).
std::string bridge_script(std::string_view invoke_key);

// The call that a message posted to the bridge's channel carries (window::read_bridge_call): a
// message that is not an object is dropped (nullopt) like one without the key.
std::optional<InvokeRequest> read_bridge_call(JSCValue* message, std::string_view invoke_key);

}  // namespace yelt::window::gtk
