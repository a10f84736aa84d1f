#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "window/runtime/task.hpp"
#include "window/window.hpp"

namespace yelt::app {

inline constexpr std::string_view window_evidence_unavailable_text = "Window evidence unavailable.";

// What the shell can tell about whether its window is really on screen. An absent fact is left
// out of the JSON object, never written as null.
struct WindowVisibilityEvidence {
    bool supported = false;
    std::optional<bool> window_attached;
    std::optional<bool> view_hidden_ancestor;
    std::optional<bool> window_visible;
    std::optional<bool> minimized;
    std::optional<bool> key_window;
    std::optional<bool> app_hidden;
    std::optional<bool> occlusion_visible;
};

// {"supported":...,"windowAttached":...,...} with the members in that order.
Json to_json(const WindowVisibilityEvidence& evidence);

// The answer for a window label: this shell observes none of the facts, so window `main` (that
// label exactly) gets a report saying so and every other window the error text.
std::expected<WindowVisibilityEvidence, std::string> window_visibility_for(std::string_view label);

// The interface command `native_window_visibility`.
window::Task<std::expected<WindowVisibilityEvidence, std::string>> native_window_visibility(
    window::Window window);

}  // namespace yelt::app
