/*
 * Lets pages subscribe to events, end subscriptions and emit events. A call is first checked
 * against the declared commands, then its arguments are read from the request body, and each path
 * that takes the call answers the responder exactly once. Subscriptions are kept in the
 * application's listener registry under the label of the calling web view, which both listen and
 * unlisten pass along.
 */
#include "window/plugins/event_plugin.hpp"

#include <algorithm>
#include <array>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "window/app_handle.hpp"
#include "window/bridge/payload.hpp"
#include "window/bridge/payload_messages.hpp"
#include "window/event_listeners.hpp"

namespace yelt::window {
namespace {

// Pages subscribe; they send no events of their own.
constexpr std::array<PluginCommand, 3> commands = {{
    {listen_command, true, GrantPolicy::main_window},
    {unlisten_command, true, GrantPolicy::main_window},
    {emit_command, true},
}};

// A failure of read_string is passed on as it is; only a string that was read but breaks the name
// rule gets the message built here.
std::expected<std::string, Reason> read_event_name(std::string_view json) {
    auto name = read_string(json);
    if (name && !is_valid_event_name(*name)) {
        return std::unexpected(
            format_text(invalid_value_reason, "a name with other characters", expected_event_name));
    }
    return name;
}

}  // namespace

PluginCommands event_plugin_commands() {
    return {"core:event", commands};
}

// The empty check is needed because all_of is true for an empty range. For example, "page:load-1"
// passes, while "page load" fails on the space.
bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

bool EventPlugin::handle(const AppHandle& app, const Window&, std::string_view command,
                         const InvokeRequest& request, InvokeResponder& responder) {
    // Since unknown names leave here, whatever is neither listen nor unlisten further down must be
    // emit. A command added to the list needs its own branch before that point.
    if (!event_plugin_commands().offers(command)) {
        return false;
    }
    Payload payload(request.body);
    ArgumentSource source{command, payload};
    if (command == listen_command) {
        auto event = required_argument(source, "event", read_event_name);
        if (!event) {
            responder.reject(Json(event.error()));
            return true;
        }
        const auto id = app.event_listeners().listen(request.webview_label, *event);
        // Told before the answer goes, so that whoever has the answer can count on the
        // listeners being queued; they run later, with the subscription in place.
        app.page_listened(request.webview_label, *event);
        responder.resolve(Json(id));
        return true;
    }
    if (command == unlisten_command) {
        auto id = required_argument(source, "eventId", read_unsigned);
        if (!id) {
            responder.reject(Json(id.error()));
            return true;
        }
        app.event_listeners().unlisten(request.webview_label, *id);
        responder.resolve(Json(nullptr));
        return true;
    }
    auto event = required_argument(source, "event", read_event_name);
    if (!event) {
        responder.reject(Json(event.error()));
        return true;
    }
    // Three results are kept apart: an error for a payload that does not parse, an empty optional
    // for none given, and the parsed value. An empty one is emitted as null.
    auto value = optional_argument(
        source, "payload", [](std::string_view json) -> std::expected<std::optional<Json>, Reason> {
            auto parsed = YELT_TRY(read_json(json));
            return std::optional<Json>(std::move(parsed));
        });
    if (!value) {
        responder.reject(Json(value.error()));
        return true;
    }
    (void)app.emit(*event, value->value_or(Json(nullptr)));
    responder.resolve(Json(nullptr));
    return true;
}

std::shared_ptr<Plugin> event_plugin() {
    return std::make_shared<EventPlugin>();
}

}  // namespace yelt::window
