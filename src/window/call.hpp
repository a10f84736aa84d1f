#pragma once

#include <functional>
#include <string_view>

#include "window/app_handle.hpp"
#include "window/bridge/invoke.hpp"
#include "window/events.hpp"
#include "window/window.hpp"

namespace yelt::window {

// A call handed to the command handler, after the command authority let it through.
struct Invoke {
    InvokeRequest request;
    InvokeResponder responder;
    AppHandle app;
    Window window;
    // The load of the calling page when the call arrived on the window thread.
    PageLoadId page_load = 0;

    CallingPage calling_page() const { return CallingPage{window, page_load}; }
};

// Takes the call and answers it (at once or later), returning true; returns false, leaving the
// responder untouched, when it knows no command of that name.
using CommandHandler = std::function<bool(Invoke&)>;
// Whether the handler runs the named command at once, inside the handler: the layer then
// delivers its calls on the call thread instead of the window thread (see AppCore::invoke).
using RunsAtOnce = std::function<bool(std::string_view command)>;

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using PageLoadHook = std::function<void(const Window&, const PageLoad&)>;
using WindowEventListener = std::function<void(const Window&, const WindowEvent&)>;
// Told on the window thread that a page of the web view subscribed to the named event, after the
// answer to its subscription was handed back, so an event sent from here reaches it.
using PageListenListener = std::function<void(const Window& webview, std::string_view event)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

}  // namespace yelt::window
