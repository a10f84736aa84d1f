#include "window/webkitgtk/webkit_bridge.hpp"

#include "window/webkitgtk/glib_ref.hpp"
#include "window/webkitgtk/web_process/bridge_channel.hpp"

namespace yelt::window::gtk {
namespace {

// The text of a string member, or nullopt when the member is missing or not a string.
std::optional<std::string> string_member(JSCValue* object, std::string_view name) {
    auto value = adopt(jsc_value_object_get_property(object, std::string(name).c_str()));
    if (!value || !jsc_value_is_string(value.get())) {
        return std::nullopt;
    }
    GCharPtr text(jsc_value_to_string(value.get()));
    if (!text) {
        return std::nullopt;
    }
    return std::string(text.get());
}

// Tokens: @CHANNEL@, @KEY@ and @CLOSE_EVENT@, each replaced by a JSON literal.
constexpr std::string_view bridge_source = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "yelt:" || location.host !== "localhost") {
    return;
  }
  const channel = window.webkit.messageHandlers[@CHANNEL@];
  const key = @KEY@;
  const closeEvent = @CLOSE_EVENT@;
  // Subscriptions by the id the shell gave them.
  const listeners = new Map();
  const invoke = (command, payload) => {
    const body = JSON.stringify(payload === undefined ? {} : payload);
    return channel.postMessage({ command: String(command), payload: body, key }).then((text) => {
      if (typeof text !== "string" || text === "") {
        return new Promise(() => {});
      }
      const answer = JSON.parse(text);
      if (answer.ok) {
        return answer.value;
      }
      throw answer.value;
    });
  };
  // Events the shell sent to a subscription whose id has not reached this page yet: the answer to
  // a subscription and the first event for it may arrive in either order. Ids are never reused,
  // so one this page was told of is never kept for.
  const early = new Map();
  const told = new Set();
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      told.add(id);
      listeners.set(id, { event, handler });
      const waiting = early.get(id) || [];
      early.delete(id);
      for (const payload of waiting) {
        dispatch(event, payload, id);
      }
      return id;
    });
  const unlisten = (event, id) => {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  };
  // Hands an event to the subscription `id`, or to every subscription of the event when `id`
  // is null. True when a handler received it, or will once the subscription's answer is in.
  const dispatch = (event, payload, id) => {
    if (id !== null && !told.has(id)) {
      early.set(id, [...(early.get(id) || []), payload]);
      return true;
    }
    let delivered = false;
    for (const [listenerId, listener] of [...listeners]) {
      if (listener.event !== event || (id !== null && id !== listenerId)) {
        continue;
      }
      delivered = true;
      try {
        listener.handler({ event, id: listenerId, payload });
      } catch (error) {
        console.error(error);
      }
    }
    return delivered;
  };
  Object.defineProperty(window, "__YELT_BRIDGE__", {
    value: Object.freeze({ invoke, listen, unlisten, dispatch, closeEvent }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

void replace_token(std::string& script, std::string_view token, const std::string& value) {
    if (auto at = script.find(token); at != std::string::npos) {
        script.replace(at, token.size(), value);
    }
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(bridge_source);
    replace_token(script, "@CHANNEL@", script_literal(Json(std::string(bridge_channel))));
    replace_token(script, "@KEY@", script_literal(Json(std::string(invoke_key))));
    replace_token(script, "@CLOSE_EVENT@",
                  script_literal(Json(std::string(close_requested_event))));
    return script;
}

std::optional<InvokeRequest> read_bridge_call(JSCValue* message, std::string_view invoke_key) {
    if (message == nullptr || !jsc_value_is_object(message)) {
        return std::nullopt;
    }
    return window::read_bridge_call(
        [message](std::string_view name) { return string_member(message, name); }, invoke_key);
}

}  // namespace yelt::window::gtk
