/*
 * Turns a message posted by a page into an InvokeRequest, and turns answers and events into text
 * for the page. A backend calls read_bridge_call first and from_page on the result, since the
 * labels and the origin are not taken from the message.
 */
#include "window/bridge/page_bridge.hpp"

#include "common/text_format.hpp"
#include "window/bridge/app_origin.hpp"
#include "window/bridge/invoke_answer.hpp"

namespace yelt::window {

std::string script_literal(const Json& value) {
    return json_text(value, true);
}

std::optional<InvokeRequest> read_bridge_call(const MessageMember& member,
                                              std::string_view invoke_key) {
    auto key = member(key_member);
    if (!key || *key != invoke_key) {
        return std::nullopt;
    }
    InvokeRequest request;
    // The key is moved out only after the comparison above has read it.
    request.invoke_key = std::move(*key);
    request.command = member(command_member).value_or(std::string());
    // A missing payload becomes empty text, which Payload reports as malformed at byte 0.
    request.body.content = member(payload_member).value_or(std::string());
    return request;
}

void from_page(InvokeRequest& request, const std::string& window, std::string_view page_address,
               const std::vector<std::string>& schemes) {
    request.window_label = window;
    request.webview_label = window;
    request.origin = page_origin(page_address, schemes);
}

std::string answer_text(const std::optional<InvokeAnswer>& answer) {
    if (!answer) {
        return {};
    }
    // Picks the overload for a plain InvokeAnswer, so this does not call itself.
    return answer_text(*answer);
}

std::string dispatch_script(std::string_view event, const Json& payload,
                            std::optional<std::uint64_t> listener) {
    // The event name also goes through script_literal, so quotes in it cannot end the literal.
    // Event "tick", payload 5 and listener 7 give dispatch("tick", 5, 7); a page without the
    // bridge yields false.
    return format_text(
        "window.__YELT_BRIDGE__ ? window.__YELT_BRIDGE__.dispatch({}, {}, {}) : false",
        script_literal(Json(std::string(event))), script_literal(payload),
        listener ? std::to_string(*listener) : std::string("null"));
}

}  // namespace yelt::window
