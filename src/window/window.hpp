#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "window/app_config.hpp"
#include "window/window_impl.hpp"

namespace yelt::url {
class Url;
}

namespace yelt::window {

class AppCore;
class AppHandle;

// A window of the application, found by label. Every window holds exactly one web view, labelled
// as its window.
class Window {
  public:
    Window(std::shared_ptr<WindowImpl> impl, std::weak_ptr<AppCore> app);

    const std::string& label() const { return impl_->label(); }
    WindowImpl& impl() const { return *impl_; }
    // Runs `task` on the window thread; false once the event loop has ended.
    bool post(std::function<void()> task) const;
    std::optional<AppHandle> app_handle() const;
    // True when the process running the window's page ended after the page's load started: the
    // page can answer nothing, and hears no event, until a new load starts.
    bool page_ended() const;

    friend bool operator==(const Window& a, const Window& b) { return a.impl_ == b.impl_; }

  private:
    std::shared_ptr<WindowImpl> impl_;
    std::weak_ptr<AppCore> app_;
};

// Asked before each navigation of the window's web view: true lets it go ahead.
using NavigationHook = std::function<bool(const url::Url&)>;

// The request's features as the web view reports them. `environment` is the requesting web
// view's browsing context, which a new web view can share.
struct NewWindowFeatures {
    std::optional<Size> size;
    std::optional<Position> position;
    std::shared_ptr<void> environment;
};

struct NewWindowAllow {};
struct NewWindowDeny {};
struct NewWindowCreate {
    Window window;
};
using NewWindowResponse = std::variant<NewWindowAllow, NewWindowDeny, NewWindowCreate>;

using NewWindowHook = std::function<NewWindowResponse(const url::Url&, const NewWindowFeatures&)>;

// Everything a backend needs to make a window.
struct WindowSpec {
    WindowConfig config;
    NavigationHook on_navigation;
    NewWindowHook on_new_window;
    std::shared_ptr<void> environment;
};

class WindowBuilder {
  public:
    // From a configured entry.
    static std::expected<WindowBuilder, std::string> from_config(const AppHandle& app,
                                                                 const WindowConfig& config);
    // A new window for an address; `remote` marks an outside address.
    WindowBuilder(const AppHandle& app, std::string label, std::string url, bool remote);

    WindowBuilder& on_navigation(NavigationHook hook);
    WindowBuilder& on_new_window(NewWindowHook hook);
    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& position(double x, double y);
    // Applies a new-window request's features: position, size, then the web-view environment.
    WindowBuilder& window_features(const NewWindowFeatures& features);

    const WindowSpec& spec() const { return spec_; }
    std::expected<Window, std::string> build();

  private:
    WindowBuilder(std::weak_ptr<AppCore> app, WindowSpec spec);
    std::weak_ptr<AppCore> app_;
    WindowSpec spec_;
};

}  // namespace yelt::window
