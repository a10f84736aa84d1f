#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "window/event_listeners.hpp"

namespace yelt::window {

// A load starts, commits (its document replaces the page the web view showed) and finishes. A
// load that is refused, fails, is answered without a document or never answers starts (and may
// finish) without committing: the page before it stays, and goes on running.
enum class PageLoadEvent { Started, Committed, Finished };

struct PageLoad {
    std::string url;
    PageLoadEvent event = PageLoadEvent::Started;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Destroyed;
};

// What the run-event handler receives. An exit request can be cancelled by the handler; the final
// exit cannot.
class RunEvent {
  public:
    enum class Kind { Ready, ExitRequested, PageEnded, Exit };

    static RunEvent ready() { return RunEvent(Kind::Ready); }
    static RunEvent exit_requested(std::optional<int> code) {
        RunEvent event(Kind::ExitRequested);
        event.code_ = code;
        return event;
    }
    // The page of a web view can no longer answer: its process ended, or, reported only while an
    // exit is held, another page's load committed in the web view and replaced it. `exit_held`
    // tells whether an exit request was cancelled earlier in the run (none has gone ahead since, or
    // the loop would have ended).
    static RunEvent page_ended(std::string webview_label, bool exit_held) {
        RunEvent event(Kind::PageEnded);
        event.label_ = std::move(webview_label);
        event.exit_held_ = exit_held;
        return event;
    }
    // The final exit. An abrupt one comes from inside the window system when the process is
    // about to end at once (the display went away): the handler must not wait for a lock that
    // another thread may hold, since that thread may never get to let it go.
    static RunEvent exit(bool abrupt = false) {
        RunEvent event(Kind::Exit);
        event.abrupt_ = abrupt;
        return event;
    }

    Kind kind() const { return kind_; }
    // The exit code of an exit request; none for a request the program did not make itself.
    std::optional<int> code() const { return code_; }
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }
    // PageEnded: the web view whose page ended, and whether an exit request is being held.
    const std::string& label() const { return label_; }
    bool exit_held() const { return exit_held_; }
    // Exit: whether the process ends without waiting for anything (see exit()).
    bool abrupt() const { return abrupt_; }

  private:
    explicit RunEvent(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
    std::string label_;
    bool exit_held_ = false;
    bool abrupt_ = false;
};

// An event sent by the shell, as recorded for every target.
struct EmittedEvent {
    std::string name;
    Json payload;
    // The page subscriptions the event was delivered to.
    std::vector<EventListeners::Target> targets;
};

}  // namespace yelt::window
