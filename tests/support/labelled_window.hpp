#pragma once

#include <memory>
#include <string>

#include "window/headless/headless_window.hpp"
#include "window/window.hpp"

namespace yelt::test_support {

// A headless window with only a label, outside any application: what a command body is handed
// as its calling window when a test calls the body directly.
inline window::Window window_labelled(const std::string& label) {
    window::WindowSpec spec;
    spec.config.label = label;
    return window::Window(std::make_shared<window::HeadlessWindow>(spec, nullptr, nullptr), {});
}

}  // namespace yelt::test_support
