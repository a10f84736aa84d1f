/*
 * Answers the interface's question about window visibility. The command takes the window's label,
 * the label check picks a report or an error text, and the JSON conversion drops the facts that
 * are unknown.
 */
#include "app/window_visibility.hpp"

#include "window/app_config.hpp"

namespace yelt::app {
namespace {

using window::main_window_label;

void put_fact(Json& object, const char* name, const std::optional<bool>& fact) {
    if (fact) {
        object[name] = *fact;
    }
}

}  // namespace

Json to_json(const WindowVisibilityEvidence& evidence) {
    Json object = Json::object();
    object["supported"] = evidence.supported;
    put_fact(object, "windowAttached", evidence.window_attached);
    put_fact(object, "viewHiddenAncestor", evidence.view_hidden_ancestor);
    put_fact(object, "windowVisible", evidence.window_visible);
    put_fact(object, "minimized", evidence.minimized);
    put_fact(object, "keyWindow", evidence.key_window);
    put_fact(object, "appHidden", evidence.app_hidden);
    put_fact(object, "occlusionVisible", evidence.occlusion_visible);
    return object;
}

std::expected<WindowVisibilityEvidence, std::string> window_visibility_for(std::string_view label) {
    if (label != main_window_label) {
        return std::unexpected(std::string(window_evidence_unavailable_text));
    }
    // The defaults are the whole answer: supported is false and the optionals are empty, so
    // to_json gives {"supported":false}.
    return WindowVisibilityEvidence{};
}

// The window is taken by value so that the coroutine's frame owns it for as long as the task
// lives.
window::Task<std::expected<WindowVisibilityEvidence, std::string>> native_window_visibility(
    window::Window window) {
    co_return window_visibility_for(window.label());
}

}  // namespace yelt::app
