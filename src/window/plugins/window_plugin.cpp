/*
 * Runs the window commands a page can call, such as closing, resizing or asking for the monitor.
 * One table pairs each command's declaration with the function that runs it. The handler looks the
 * name up there, resolves the target window, and passes its implementation and the argument source
 * to that function. Each function returns either the JSON answer or an error text, and only the
 * handler touches the responder, so a call it takes is answered once.
 */
#include "window/plugins/window_plugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "window/bridge/payload_messages.hpp"
#include "window/plugins/target_window.hpp"

namespace yelt::window {
namespace {

using Outcome = std::expected<Json, std::string>;
using Run = Outcome (*)(WindowImpl&, const ArgumentSource&);

// The run pointer must not be null, because handle takes a null one to mean that the command is
// unknown.
struct Operation {
    PluginCommand command;
    Run run;
};

Json size_json(const Size& size) {
    return Json{{"width", size.width}, {"height", size.height}};
}

// Brings the result of a window call into the form the handler answers with: an error is passed
// on, a value becomes JSON, and success without a value becomes null. The branch is chosen at
// compile time because a void result has nothing to convert.
template <class T>
Outcome to_outcome(std::expected<T, std::string> result) {
    if constexpr (std::is_void_v<T>) {
        YELT_TRY(std::move(result));
        return Json(nullptr);
    } else {
        return Json(YELT_TRY(std::move(result)));
    }
}

// Both dimensions must be finite numbers of at least 0, so a width of 0 is accepted and -1 is not.
std::expected<Size, Reason> read_size(std::string_view json) {
    auto value = YELT_TRY(read_json(json));
    auto dimension = [&](const char* key) -> std::optional<double> {
        // The order matters: the key is looked up only in an object, and its type is tested only
        // once it is known to be there.
        if (!value.is_object() || !value.contains(key) || !value[key].is_number()) {
            return std::nullopt;
        }
        double number = value[key].get<double>();
        if (!std::isfinite(number) || number < 0) {
            return std::nullopt;
        }
        return number;
    };
    auto width = dimension("width");
    auto height = dimension("height");
    if (!width || !height) {
        // The error depends on what was sent: {"width": 800} is an object with an invalid value,
        // because its height is missing, while a bare 800 has the wrong type.
        if (value.is_object()) {
            return std::unexpected(format_text(invalid_value_reason,
                                               "an object without a usable `width` and `height`",
                                               expected_size));
        }
        return std::unexpected(
            format_text(invalid_type_reason, describe_json(json), expected_size));
    }
    return Size{*width, *height};
}

// An explicit null is a valid answer here and gives an empty optional, whereas read_size would
// refuse it as a wrong type.
std::expected<std::optional<Size>, Reason> read_optional_size(std::string_view json) {
    if (json == "null") {
        return std::optional<Size>();
    }
    auto size = YELT_TRY(read_size(json));
    return std::optional<Size>(size);
}

Outcome close(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.close());
}
Outcome destroy(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.destroy());
}
Outcome minimize(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.minimize());
}
Outcome toggle_maximize(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.toggle_maximize());
}
Outcome is_fullscreen(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.is_fullscreen());
}
Outcome set_fullscreen(WindowImpl& window, const ArgumentSource& source) {
    // A missing or unreadable value returns from here, before the window is touched.
    auto value = YELT_TRY(required_argument(source, "value", read_bool));
    return to_outcome(window.set_fullscreen(value));
}
Outcome start_dragging(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.start_dragging());
}
Outcome current_monitor(WindowImpl& window, const ArgumentSource&) {
    // Two layers are unwrapped: a failed query returns its error to the page, while a query that
    // succeeds without finding a monitor is answered with null.
    auto monitor = YELT_TRY(window.current_monitor());
    if (!monitor) {
        return Json(nullptr);
    }
    const Monitor& found = *monitor;
    return Json{{"name", found.name},
                {"size", size_json(found.size)},
                {"position", Json{{"x", found.position.x}, {"y", found.position.y}}},
                {"scaleFactor", found.scale_factor}};
}
Outcome scale_factor(WindowImpl& window, const ArgumentSource&) {
    return to_outcome(window.scale_factor());
}
Outcome inner_size(WindowImpl& window, const ArgumentSource&) {
    auto size = YELT_TRY(window.inner_size());
    return size_json(size);
}
Outcome set_size(WindowImpl& window, const ArgumentSource& source) {
    auto size = YELT_TRY(required_argument(source, "value", read_size));
    return to_outcome(window.set_size(size));
}
Outcome set_min_size(WindowImpl& window, const ArgumentSource& source) {
    // Leaving out the value and sending null both reach the window as an empty optional.
    auto size = YELT_TRY(optional_argument(source, "value", read_optional_size));
    return to_outcome(window.set_min_size(size));
}

// The plugin's one list of commands: the dispatch below and its manifest both read it.
constexpr std::array<Operation, 12> operations = {{
    {{"close", false, GrantPolicy::main_window}, close},
    {{"current_monitor", true, GrantPolicy::main_window}, current_monitor},
    {{"destroy", false, GrantPolicy::main_window}, destroy},
    {{"inner_size", true, GrantPolicy::main_window}, inner_size},
    {{"is_fullscreen", true, GrantPolicy::main_window}, is_fullscreen},
    {{"minimize", false, GrantPolicy::main_window}, minimize},
    {{"scale_factor", true, GrantPolicy::main_window}, scale_factor},
    {{"set_fullscreen", false, GrantPolicy::main_window}, set_fullscreen},
    {{"set_min_size", false, GrantPolicy::main_window}, set_min_size},
    {{"set_size", false, GrantPolicy::main_window}, set_size},
    {{"start_dragging", false, GrantPolicy::main_window}, start_dragging},
    {{"toggle_maximize", false, GrantPolicy::main_window}, toggle_maximize},
}};

// A declaration needs a contiguous span of PluginCommand, but in the table above these are
// interleaved with function pointers. The command parts are therefore copied into an array of
// their own at compile time, in the same order.
constexpr auto commands = [] {
    std::array<PluginCommand, operations.size()> names{};
    std::ranges::transform(operations, names.begin(), &Operation::command);
    return names;
}();

}  // namespace

PluginCommands window_plugin_commands() {
    return {"core:window", commands};
}

bool WindowPlugin::handle(const AppHandle& app, const Window& caller, std::string_view command,
                          const InvokeRequest& request, InvokeResponder& responder) {
    Run operation = nullptr;
    // The search goes on after a match, which is harmless while the names differ; if a name were
    // listed twice, the later entry would run.
    for (const auto& candidate : operations) {
        if (candidate.command.name == command) {
            operation = candidate.run;
        }
    }
    // The name is settled before the body is read, so a command of another plugin is declined
    // without an answer.
    if (operation == nullptr) {
        return false;
    }
    Payload payload(request.body);
    ArgumentSource source{command, payload};
    auto target = target_window(app, caller, source);
    if (!target) {
        responder.reject(Json(target.error()));
        return true;
    }
    // The operation reads its own arguments, so a bad value is reported only once the target
    // window has been found.
    auto outcome = operation(target->impl(), source);
    if (outcome) {
        responder.resolve(std::move(*outcome));
    } else {
        responder.reject(Json(outcome.error()));
    }
    return true;
}

std::shared_ptr<Plugin> window_plugin() {
    return std::make_shared<WindowPlugin>();
}

}  // namespace yelt::window
