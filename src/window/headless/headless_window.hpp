/*
 * Declares a window whose state lives in one mutex-guarded struct that can be read back as a
 * snapshot. Callers change it through the WindowImpl interface and read it through observed().
 */
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "window/window.hpp"
#include "window/window_impl.hpp"

namespace yelt::window {

// A window without pixels: it remembers what was asked of it.
class HeadlessWindow : public WindowImpl {
  public:
    // The defaults hold for a new window until the constructor copies size, minimum size,
    // fullscreen and maximized from the spec. Nothing in the class sets minimized, dragging or
    // destroyed back to false.
    struct Observed {
        bool minimized = false;
        bool maximized = false;
        bool fullscreen = false;
        bool dragging = false;
        bool destroyed = false;
        Size size;
        std::optional<Size> min_size;
        double zoom = 1;
    };

    HeadlessWindow(WindowSpec spec, std::function<void(const std::string&)> on_close,
                   std::function<void(const std::string&)> on_destroy);

    // Returns a reference without locking, which works because no method changes the spec after
    // construction. The reference is valid only while the window lives.
    const WindowSpec& spec() const { return spec_; }
    Observed observed() const;

    const std::string& label() const override { return spec_.config.label; }
    std::expected<void, std::string> minimize() override;
    std::expected<void, std::string> toggle_maximize() override;
    std::expected<bool, std::string> is_fullscreen() override;
    std::expected<void, std::string> set_fullscreen(bool fullscreen) override;
    std::expected<void, std::string> start_dragging() override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<Size, std::string> inner_size() override;
    std::expected<void, std::string> set_size(Size size) override;
    std::expected<void, std::string> set_min_size(std::optional<Size> size) override;
    std::expected<void, std::string> set_zoom(double factor) override;
    std::expected<void, std::string> close() override;
    std::expected<void, std::string> destroy() override;

  private:
    WindowSpec spec_;
    std::function<void(const std::string&)> on_close_;
    std::function<void(const std::string&)> on_destroy_;
    // Guards observed_ alone; it is mutable so that the const observed() can lock it.
    mutable std::mutex mutex_;
    Observed observed_;
};

}  // namespace yelt::window
