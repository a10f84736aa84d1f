#pragma once

#include <expected>
#include <optional>
#include <string>

#include "window/app_config.hpp"

namespace yelt::window {

struct Monitor {
    std::string name;
    Size size;
    Position position;
    double scale_factor = 1;
};

// What a backend's window can do. Every operation runs on the window thread; the layer posts to
// it when a caller is elsewhere.
class WindowImpl {
  public:
    virtual ~WindowImpl() = default;

    virtual const std::string& label() const = 0;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<void, std::string> toggle_maximize() = 0;
    virtual std::expected<bool, std::string> is_fullscreen() = 0;
    virtual std::expected<void, std::string> set_fullscreen(bool fullscreen) = 0;
    virtual std::expected<void, std::string> start_dragging() = 0;
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
    virtual std::expected<double, std::string> scale_factor() = 0;
    // Physical pixels.
    virtual std::expected<Size, std::string> inner_size() = 0;
    // Logical pixels.
    virtual std::expected<void, std::string> set_size(Size size) = 0;
    virtual std::expected<void, std::string> set_min_size(std::optional<Size> size) = 0;
    virtual std::expected<void, std::string> set_zoom(double factor) = 0;
    // Raises the close request; the window closes unless a page handles it.
    virtual std::expected<void, std::string> close() = 0;
    // Closes at once, without a close request.
    virtual std::expected<void, std::string> destroy() = 0;
};

}  // namespace yelt::window
