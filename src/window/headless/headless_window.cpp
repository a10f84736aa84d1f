/*
 * Keeps a window's state in memory and changes it as the calls ask, with nothing drawn. The
 * constructor seeds the state from the spec; after that the setters write it and the getters read
 * it under one mutex, so calls may come from different threads. Closing and destroying are passed
 * on to the two callbacks, which receive the window's label.
 */
#include "window/headless/headless_window.hpp"

namespace yelt::window {

HeadlessWindow::HeadlessWindow(WindowSpec spec, std::function<void(const std::string&)> on_close,
                               std::function<void(const std::string&)> on_destroy)
    : spec_(std::move(spec)), on_close_(std::move(on_close)), on_destroy_(std::move(on_destroy)) {
    observed_.size = Size{spec_.config.width, spec_.config.height};
    // A minimum size needs both sides; with only a width or only a height configured, min_size
    // stays empty.
    if (spec_.config.min_width && spec_.config.min_height) {
        observed_.min_size = Size{*spec_.config.min_width, *spec_.config.min_height};
    }
    observed_.fullscreen = spec_.config.fullscreen;
    observed_.maximized = spec_.config.maximized;
}

// Returns a copy made under the lock, so its fields belong to one moment and later calls do not
// change it.
HeadlessWindow::Observed HeadlessWindow::observed() const {
    std::lock_guard lock(mutex_);
    return observed_;
}

std::expected<void, std::string> HeadlessWindow::minimize() {
    std::lock_guard lock(mutex_);
    observed_.minimized = true;
    return {};
}

std::expected<void, std::string> HeadlessWindow::toggle_maximize() {
    std::lock_guard lock(mutex_);
    observed_.maximized = !observed_.maximized;
    return {};
}

std::expected<bool, std::string> HeadlessWindow::is_fullscreen() {
    std::lock_guard lock(mutex_);
    return observed_.fullscreen;
}

std::expected<void, std::string> HeadlessWindow::set_fullscreen(bool fullscreen) {
    std::lock_guard lock(mutex_);
    observed_.fullscreen = fullscreen;
    return {};
}

std::expected<void, std::string> HeadlessWindow::start_dragging() {
    std::lock_guard lock(mutex_);
    observed_.dragging = true;
    return {};
}

std::expected<std::optional<Monitor>, std::string> HeadlessWindow::current_monitor() {
    return std::optional<Monitor>(Monitor{"headless", Size{1920, 1080}, Position{0, 0}, 1});
}

std::expected<double, std::string> HeadlessWindow::scale_factor() {
    return 1.0;
}

std::expected<Size, std::string> HeadlessWindow::inner_size() {
    std::lock_guard lock(mutex_);
    return observed_.size;
}

std::expected<void, std::string> HeadlessWindow::set_size(Size size) {
    std::lock_guard lock(mutex_);
    observed_.size = size;
    return {};
}

std::expected<void, std::string> HeadlessWindow::set_min_size(std::optional<Size> size) {
    std::lock_guard lock(mutex_);
    observed_.min_size = size;
    return {};
}

std::expected<void, std::string> HeadlessWindow::set_zoom(double factor) {
    std::lock_guard lock(mutex_);
    observed_.zoom = factor;
    return {};
}

std::expected<void, std::string> HeadlessWindow::close() {
    // No state changes here and no lock is held, so what a close request leads to is up to the
    // callback.
    on_close_(label());
    return {};
}

std::expected<void, std::string> HeadlessWindow::destroy() {
    {
        std::lock_guard lock(mutex_);
        // A second call succeeds without telling the callback again.
        if (observed_.destroyed) {
            return {};
        }
        observed_.destroyed = true;
    }
    // The flag is set under the lock but the callback runs after its release, so it may call
    // observed() on this window without deadlocking.
    on_destroy_(label());
    return {};
}

}  // namespace yelt::window
