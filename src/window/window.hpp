#pragma once

#include <cstdint>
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

// One load of a window's page. The layer draws a new one for a window when it opens and each
// time a load starts or commits in it, and never the same one twice in a run; each call carries
// the one of the page that made it (Invoke::page_load), taken when the call arrives.
using PageLoadId = std::uint64_t;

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
    // The load of the page the window shows now; none once the window has been destroyed.
    std::optional<PageLoadId> page_load() const;

    friend bool operator==(const Window& a, const Window& b) { return a.impl_ == b.impl_; }

  private:
    std::shared_ptr<WindowImpl> impl_;
    std::weak_ptr<AppCore> app_;
};

// The window a call came from, with the load of the page in it that made the call.
struct CallingPage {
    Window window;
    PageLoadId load = 0;

    // Whether the window, still open, has gone on to another load since the call arrived: the
    // page that made the call is being left or has been replaced, so nothing it asked for may
    // act for the page the window shows now. False while the page is still the one shown, and
    // once the window itself has gone.
    bool replaced() const;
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
