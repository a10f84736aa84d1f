/*
 * Builds and installs the two scripts that link an application page to the program, and reads the
 * calls that arrive. A call goes as an event from the page's script to a second script in a
 * separate world, which adds the launch key and posts it on the message channel; the reply returns
 * the same way. The page's script is never given the key, so the key has to stay out of its
 * tokens.
 */
#include "window/webkitgtk/webkit_bridge.hpp"

#include <array>

#include "common/json.hpp"
#include "window/bridge/app_origin.hpp"
#include "window/bridge/page_bridge_script.hpp"
#include "window/webkitgtk/glib_ref.hpp"

namespace yelt::window::gtk {
namespace {

// The text of a string member, or nullopt when the member is missing or not a string.
std::optional<std::string> string_member(JSCValue* object, std::string_view name) {
    // A missing member comes back as undefined, which fails the string test. Nothing is converted:
    // a command of 5 gives nullopt, not "5".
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

// The page's world and the bridge's world pass calls and answers as JSON texts in these events
// of the page's window.
constexpr std::string_view call_event = "yelt-bridge:call";
// The answer repeats the number of its call, which ties it to the right one. Call 7 with a payload
// that is not text gets call 7 with an empty text at once, without anything being posted; an event
// without a numeric call gets no answer.
constexpr std::string_view answer_event = "yelt-bridge:answer";

// Tokens: @CHANNEL@, @KEY@, @CALL_EVENT@ and @ANSWER_EVENT@, each replaced by a JSON literal.
// Only texts are posted, so the program never reads more than the call's three strings.
constexpr std::string_view channel_source = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "yelt:" || location.host !== "localhost") {
    return;
  }
  const channel = window.webkit.messageHandlers[@CHANNEL@];
  const key = @KEY@;
  const callEvent = @CALL_EVENT@;
  const answerEvent = @ANSWER_EVENT@;
  const answer = (reply) =>
    window.dispatchEvent(new CustomEvent(answerEvent, { detail: JSON.stringify(reply) }));
  window.addEventListener(callEvent, (event) => {
    if (typeof event.detail !== "string") {
      return;
    }
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object" || typeof call.call !== "number") {
      return;
    }
    const { command, payload } = call;
    if (typeof command !== "string" || typeof payload !== "string") {
      answer({ call: call.call, text: "" });
      return;
    }
    channel.postMessage({ command, payload, key }).then(
      (text) => answer({ call: call.call, text: typeof text === "string" ? text : "" }),
      (error) => {
        const failed = error && typeof error.message === "string" ? error.message : String(error);
        answer({ call: call.call, failed });
      },
    );
  });
})();
)JS";

// The literal brings its own quotes, which is why the tokens stand bare in the script sources.
std::string literal(std::string_view text) {
    return script_literal(Json(std::string(text)));
}

}  // namespace

void replace_token(std::string& script, std::string_view token, std::string_view value) {
    // An empty token matches at every position, so the loop below would never end.
    if (token.empty()) {
        return;
    }
    // The search goes on behind the inserted value, so a value that contains the token is not
    // expanded again. Replacing x by xx in "axb" matches at 1, gives "axxb" and resumes at 3;
    // resuming at 1 would loop forever.
    for (auto at = script.find(token); at != std::string::npos;
         at = script.find(token, at + value.size())) {
        script.replace(at, token.size(), value);
    }
}

// The page's script (window/bridge/page_bridge.js) with these tokens replaced, each by a JSON
// literal: @CALL_EVENT@, @ANSWER_EVENT@ and @CLOSE_EVENT@.
std::string page_bridge_script() {
    std::string script(page_bridge_source());
    replace_token(script, "@CALL_EVENT@", literal(call_event));
    replace_token(script, "@ANSWER_EVENT@", literal(answer_event));
    replace_token(script, "@CLOSE_EVENT@", literal(close_requested_event));
    return script;
}

std::string channel_bridge_script(std::string_view invoke_key) {
    std::string script(channel_source);
    replace_token(script, "@CHANNEL@", literal(bridge_channel));
    replace_token(script, "@KEY@", literal(invoke_key));
    replace_token(script, "@CALL_EVENT@", literal(call_event));
    replace_token(script, "@ANSWER_EVENT@", literal(answer_event));
    return script;
}

// The handler and the channel script must name the same world, or the script would not find the
// channel. The page's script goes to the default world, where the page's own scripts can reach
// what it defines. Both run at document start, in the top frame only.
void add_bridge(WebKitUserContentManager* content, std::string_view invoke_key) {
    const std::string world(bridge_world);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(bridge_channel).c_str(), world.c_str());
    const std::string pages = std::string(app_origin) + "/*";
    // WebKit reads the allow list up to the null entry, so that entry has to stay last.
    const std::array<const gchar*, 2> allow = {pages.c_str(), nullptr};
    WebKitUserScript* channel = webkit_user_script_new_for_world(
        channel_bridge_script(invoke_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, channel);
    // The content manager holds its own reference to an added script, so the one from creation is
    // dropped here.
    webkit_user_script_unref(channel);
    WebKitUserScript* page =
        webkit_user_script_new(page_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
}

std::optional<InvokeRequest> read_bridge_call(JSCValue* message, std::string_view invoke_key) {
    if (message == nullptr || !jsc_value_is_object(message)) {
        return std::nullopt;
    }
    // The reader is handed a way to fetch members rather than their texts, so a payload is copied
    // only when it asks for it. The qualifier matters: the bare name would find this function
    // instead of the shared one.
    return window::read_bridge_call(
        [message](std::string_view name) { return string_member(message, name); }, invoke_key);
}

}  // namespace yelt::window::gtk
