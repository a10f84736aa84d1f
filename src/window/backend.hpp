#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "window/bridge/invoke.hpp"
#include "window/event_listeners.hpp"
#include "window/events.hpp"
#include "window/scheme.hpp"
#include "window/window.hpp"

namespace yelt::window {

struct Context;

// What a backend reports to the layer. Every call arrives on the window thread.
class LoopHost {
  public:
    virtual ~LoopHost() = default;
    // The loop is ready: the layer runs setup, then reports Ready. False when setup failed and
    // the loop must end with `failure_exit_code`.
    virtual bool loop_ready() = 0;
    // An exit was asked for; true lets it go ahead.
    virtual bool exit_requested(std::optional<int> code) = 0;
    // The loop is ending: the layer runs the final exit, which may wait for a save that waits on
    // the disk, off the window thread, and calls `done` (on the thread that ran it) once it has.
    // The backend's windows are gone by then, and it goes on serving its thread's loop until
    // `done` comes, so that nothing the window system asks of the program goes unanswered.
    virtual void loop_exiting(std::function<void()> done) = 0;
    virtual void page_load(const std::string& webview_label, const PageLoad& load) = 0;
    // The web view's page can no longer answer: the process that ran it ended (a crash, a kill).
    // The layer keeps that mark until a new load commits and drops the page's subscriptions.
    virtual void page_process_ended(const std::string& webview_label) = 0;
    // The connection to the display broke and the window system ends the process as soon as this
    // returns: the layer delivers an abrupt final exit.
    virtual void display_lost() = 0;
    virtual void window_event(const std::string& window_label, const WindowEvent& event) = 0;
    virtual void invoke(InvokeRequest request, InvokeResponder responder) = 0;
    virtual void scheme_request(const std::string& scheme, SchemeRequest request,
                                SchemeResponder responder) = 0;
    virtual const std::string& invoke_key() const = 0;
    virtual const Context& context() const = 0;
    // The pages that listen to events: emit_to_pages delivers an event to these targets only.
    virtual const EventListeners& event_listeners() const = 0;
};

constexpr int failure_exit_code = 1;
// The status a process ends with when its display goes away, as GDK ends it.
constexpr int display_lost_exit_code = 1;

// A window system: the real one (GTK and WebKitGTK) or the headless one of the tests.
class Backend {
  public:
    virtual ~Backend() = default;

    // What a start found of the program's one running copy for its edition and member.
    enum class RunningCopy {
        // None: this start is the running copy.
        none,
        // Another copy runs and was asked to bring its main window forward, or runs where it
        // cannot be asked (another session): this start ends with status 0.
        elsewhere,
        // Another copy holds the claim but did not take the hand-over in time (stopped, hung):
        // this start tells the member and ends with a failure.
        not_answering,
    };
    // Called first, before `initialize`: claims the program's one running copy. Unless this is
    // the first copy, the start ends having opened no window and touched no web data. A backend
    // that runs no real program never finds another copy.
    virtual RunningCopy hand_over_to_running_copy(const Context&) { return RunningCopy::none; }
    // Called once when the application is built, before any window, with the custom schemes.
    virtual std::expected<void, std::string> initialize(
        const Context& context, const std::vector<std::string>& schemes) = 0;
    // Runs the event loop on the calling thread, which becomes the window thread, until the loop
    // ends; returns the exit code.
    virtual int run(LoopHost& host) = 0;
    // Queues `task` for the window thread; false once the loop has ended.
    virtual bool post(std::function<void()> task) = 0;
    // On the window thread.
    virtual std::expected<std::shared_ptr<WindowImpl>, std::string> create_window(
        WindowSpec spec) = 0;
    // Asks the loop to end; `code` is absent when the program did not choose to exit. False when
    // the loop can no longer be reached.
    virtual bool request_exit(std::optional<int> code) = 0;
    // Delivers an event to the pages that listen to it. Thread-safe.
    virtual bool emit_to_pages(std::string_view event, const Json& payload) = 0;
};

}  // namespace yelt::window
