/*
 * Lets application code reach and build windows through a weak reference to the core, locked for
 * the length of one call. Once the core is gone, questions answer false or empty and a build
 * returns an error. The builder gathers its choices in a spec, each setter returning the builder
 * for chaining, and the core hears of them only when the window is built.
 */
#include "window/window.hpp"

#include "window/app_core.hpp"
#include "window/app_handle.hpp"

namespace yelt::window {

Window::Window(std::shared_ptr<WindowImpl> impl, std::weak_ptr<AppCore> app)
    : impl_(std::move(impl)), app_(std::move(app)) {}

// False means that the core is gone or that the backend refused the task; the caller cannot tell
// which.
bool Window::post(std::function<void()> task) const {
    auto core = app_.lock();
    return core && core->backend().post(std::move(task));
}

std::optional<AppHandle> Window::app_handle() const {
    if (auto core = app_.lock()) {
        return AppHandle(core);
    }
    return std::nullopt;
}

bool Window::page_ended() const {
    auto core = app_.lock();
    return core && core->page_ended(label());
}

std::optional<PageLoadId> Window::page_load() const {
    auto core = app_.lock();
    return core ? core->page_load_of(*this) : std::nullopt;
}

// An unknown current load counts as not replaced: if the call came from load A, only a known load
// other than A gives true.
bool CallingPage::replaced() const {
    auto now = window.page_load();
    return now && *now != load;
}

WindowBuilder::WindowBuilder(std::weak_ptr<AppCore> app, WindowSpec spec)
    : app_(std::move(app)), spec_(std::move(spec)) {}

std::expected<WindowBuilder, std::string> WindowBuilder::from_config(const AppHandle& app,
                                                                     const WindowConfig& config) {
    if (config.label.empty()) {
        return std::unexpected(std::string("a window label must not be empty"));
    }
    return WindowBuilder(app.core(), WindowSpec{config, {}, {}, {}});
}

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, std::string url, bool remote)
    : app_(app.core()) {
    spec_.config.label = std::move(label);
    spec_.config.url = std::move(url);
    spec_.config.remote_url = remote;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
    spec_.on_navigation = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
    spec_.on_new_window = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::title(std::string title) {
    spec_.config.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    spec_.config.width = width;
    spec_.config.height = height;
    return *this;
}

WindowBuilder& WindowBuilder::position(double x, double y) {
    spec_.config.position = Position{x, y};
    return *this;
}

// An absent position or size leaves the builder's own value, but the environment is always
// overwritten. The GTK backend finds the waiting popup request through it, and without it the new
// window would not join the requesting web view.
WindowBuilder& WindowBuilder::window_features(const NewWindowFeatures& features) {
    if (features.position) {
        position(features.position->x, features.position->y);
    }
    if (features.size) {
        inner_size(features.size->width, features.size->height);
    }
    spec_.environment = features.environment;
    return *this;
}

std::expected<Window, std::string> WindowBuilder::build() {
    auto core = app_.lock();
    if (!core) {
        return std::unexpected(std::string("the application has ended"));
    }
    // The spec is not moved out, so the builder stays filled and a second build asks for the same
    // label again.
    return core->create_window(spec_);
}

}  // namespace yelt::window
