#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "window/event_listeners.hpp"

namespace yelt::window {

enum class PageLoadEvent { Started, Finished };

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
    enum class Kind { Ready, ExitRequested, Exit };

    static RunEvent ready() { return RunEvent(Kind::Ready, std::nullopt); }
    static RunEvent exit_requested(std::optional<int> code) {
        return RunEvent(Kind::ExitRequested, code);
    }
    static RunEvent exit() { return RunEvent(Kind::Exit, std::nullopt); }

    Kind kind() const { return kind_; }
    // The exit code of an exit request; none for a request the program did not make itself.
    std::optional<int> code() const { return code_; }
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

  private:
    RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

// An event sent by the shell, as recorded for every target.
struct EmittedEvent {
    std::string name;
    Json payload;
    // The page subscriptions the event was delivered to.
    std::vector<EventListeners::Target> targets;
};

}  // namespace yelt::window
