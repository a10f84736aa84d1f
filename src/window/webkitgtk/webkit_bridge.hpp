#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "window/bridge/invoke.hpp"
#include "window/bridge/page_bridge.hpp"

namespace yelt::window::gtk {

// The WebKit half of the page bridge (window/bridge/page_bridge.hpp): the page's scripts, and the
// reading of what reaches WebKit's script message channel.
//
// The channel (window.webkit.messageHandlers.yelt) is registered in a script world of the
// bridge's own, not in the pages' world, and the one script of that world is injected into the
// top frame of the application's own pages only. No script of any other frame or realm (an
// outside frame, its sandboxed, srcdoc or same-origin children, a popup) has the channel, so
// nothing of theirs is ever copied into the program. The page's own world gets
// `window.__YELT_BRIDGE__`, which hands each call to the bridge's world as a JSON text in a DOM
// event on the page's window and gets the answer text back the same way (a text crosses worlds
// as it is).
inline constexpr std::string_view bridge_channel = "yelt";
inline constexpr std::string_view bridge_world = "yelt-bridge";

// The script of the page's world (window/bridge/page_bridge.js with this backend's event names
// in it). It gives the page `window.__YELT_BRIDGE__` with
// invoke(command, payload) -> Promise, listen(event, handler) -> Promise<id> (the id of the
// subscription that the event plugin made), unlisten(event, id) and dispatch(event, payload, id),
// which the layer's event scripts call.
std::string page_bridge_script();

// The script of the bridge's world: it posts each call the page's script hands over to the
// channel, with the per-launch key, which it keeps to itself, and hands back the answer.
std::string channel_bridge_script(std::string_view invoke_key);

// Replaces every occurrence of `token` in `script` by `value`; the text that `value` brings in is
// not searched again, so a value that holds the token stays as it is. An empty token changes
// nothing.
void replace_token(std::string& script, std::string_view token, std::string_view value);

// Registers the channel in the bridge's world and injects both scripts, before any of the page's
// scripts run, into the top frame of pages under the application's origin only (WebKit's
// allow-list; each script checks its location again).
void add_bridge(WebKitUserContentManager* content, std::string_view invoke_key);

// The call that a message posted to the bridge's channel carries (window::read_bridge_call): a
// message that is not an object is dropped (nullopt) like one without the key.
std::optional<InvokeRequest> read_bridge_call(JSCValue* message, std::string_view invoke_key);

}  // namespace yelt::window::gtk
