/*
 * Sets the zoom of a web view on request from a page. The call passes through the command name,
 * the target window and the zoom factor in that order, and the first failure ends it. Past the
 * name check, each path answers the responder once and returns true.
 */
#include "window/plugins/webview_plugin.hpp"

#include <array>
#include <cmath>

#include "common/text_format.hpp"
#include "window/bridge/payload_messages.hpp"
#include "window/plugins/target_window.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view set_zoom_command = "set_webview_zoom";
constexpr std::array<PluginCommand, 1> commands = {
    {{set_zoom_command, false, GrantPolicy::main_window}}};

// Zero, negative and non-finite numbers are refused, so 1.5 passes and 0 does not. The leading
// test of factor keeps the error of read_number intact and avoids reading a number that is not
// there.
std::expected<double, Reason> read_zoom(std::string_view json) {
    auto factor = read_number(json);
    if (factor && !(std::isfinite(*factor) && *factor > 0)) {
        return std::unexpected(
            format_text(invalid_value_reason, describe_json(json), expected_zoom));
    }
    return factor;
}

}  // namespace

PluginCommands webview_plugin_commands() {
    return {"core:webview", commands};
}

bool WebviewPlugin::handle(const AppHandle& app, const Window& caller, std::string_view command,
                           const InvokeRequest& request, InvokeResponder& responder) {
    if (command != set_zoom_command) {
        return false;
    }
    Payload payload(request.body);
    ArgumentSource source{command, payload};
    // With both an unknown label and a bad value, the page is told about the label.
    auto target = target_window(app, caller, source);
    if (!target) {
        responder.reject(Json(target.error()));
        return true;
    }
    auto factor = required_argument(source, "value", read_zoom);
    if (!factor) {
        responder.reject(Json(factor.error()));
        return true;
    }
    if (auto done = target->impl().set_zoom(*factor); !done) {
        responder.reject(Json(done.error()));
        return true;
    }
    responder.resolve(Json(nullptr));
    return true;
}

std::shared_ptr<Plugin> webview_plugin() {
    return std::make_shared<WebviewPlugin>();
}

}  // namespace yelt::window
