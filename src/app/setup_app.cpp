#include "app/setup_app.hpp"

#include <algorithm>

#include "window/window.hpp"

namespace yelt::app {

std::expected<void, std::string> setup_app(const window::AppHandle& app) {
    const auto& windows = app.config().windows;
    auto main = std::find_if(windows.begin(), windows.end(), [](const window::WindowConfig& entry) {
        return entry.label == "main" && !entry.create;
    });
    if (main != windows.end()) {
        auto builder = window::WindowBuilder::from_config(app, *main);
        if (!builder) {
            return std::unexpected(builder.error());
        }
        if (auto window = builder->build(); !window) {
            return std::unexpected(window.error());
        }
    }
    return {};
}

}  // namespace yelt::app
