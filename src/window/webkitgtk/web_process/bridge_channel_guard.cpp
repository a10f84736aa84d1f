#include "window/webkitgtk/web_process/bridge_channel_guard.hpp"

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "window/webkitgtk/web_process/bridge_channel.hpp"

namespace yelt::window::gtk {
namespace {

// The same rule as the bridge script's own: only the top frame of the application's origin
// keeps the channel. Decided in the frame's new window object, whose location is the document
// that is about to run. Web IDL operations live on the interface's prototype, one per window
// object, so replacing postMessage there (not configurable, not writable) leaves this frame no
// way back to the native one; every other frame, same-origin ones included, gets its own guard.
constexpr std::string_view guard_source = R"JS((() => {
  "use strict";
  if (window.top === window && location.protocol === "yelt:" && location.host === "localhost") {
    return;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@CHANNEL@];
  if (!channel) {
    return;
  }
  const refused = function postMessage() { return new Promise(() => {}); };
  Object.defineProperty(Object.getPrototypeOf(channel), "postMessage", {
    value: refused, writable: false, enumerable: true, configurable: false,
  });
})();
)JS";

std::string guard_script() {
    std::string script(guard_source);
    const std::string token = "@CHANNEL@";
    script.replace(script.find(token), token.size(), "\"" + std::string(bridge_channel) + "\"");
    return script;
}

// Emitted for each new window object of a frame, before the document's scripts run.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer script) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (context == nullptr) {
        return;
    }
    JSCValue* result = jsc_context_evaluate(context, static_cast<const char*>(script), -1);
    if (result != nullptr) {
        g_object_unref(result);
    }
    g_object_unref(context);
}

}  // namespace

void guard_bridge_channel() {
    // The channel is registered in the default world only, so that is the one to guard. The
    // script lives as long as the web process.
    g_signal_connect_data(
        webkit_script_world_get_default(), "window-object-cleared",
        G_CALLBACK(&on_window_object_cleared), g_strdup(guard_script().c_str()),
        [](gpointer script, GClosure*) { g_free(script); }, GConnectFlags{});
}

}  // namespace yelt::window::gtk
