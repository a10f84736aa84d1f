#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "window/app_config.hpp"
#include "window/context.hpp"
#include "window/managed_state.hpp"

namespace yelt::platform {
struct ProgramInvocation;
}  // namespace yelt::platform

namespace yelt::window {

// What a command reaches through the handle; a source that uses one of them includes its
// header (window/window.hpp, window/runtime/runtime.hpp, window/path_resolver.hpp,
// window/event_listeners.hpp).
class AppCore;
class EventListeners;
class LoopHost;
class PathResolver;
class Plugin;
class Runtime;
class Window;

// A cloneable handle to the running application. Commands move copies into their jobs.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const Context& context() const;
    const AppConfig& config() const { return context().config; }
    const PackageInfo& package_info() const { return context().package_info; }

    const StateRegistry& states() const;
    template <class T>
    T& state() const {
        return states().get<T>();
    }

    // Sends an event with a JSON payload to every target: the pages that listen and the shell's
    // own listeners. False when it could not be sent.
    bool emit(std::string_view event, const Json& payload) const;
    // Listens to events sent with `emit`, on the sender's thread.
    void listen(std::string event, std::function<void(const Json&)> handler) const;

    // Which pages listen to which events (the event plugin subscribes them).
    EventListeners& event_listeners() const;
    // The web view has just been subscribed to `event`: the page-listen listeners are told on the
    // window thread, in a task queued after the subscribing call's answer.
    void page_listened(std::string webview_label, std::string event) const;

    // Asks the application to exit with `code`. When the loop can no longer be reached the
    // process ends at once with that code.
    void exit(int code) const;
    // Once the loop has ended, the process becomes `program` instead of ending (the process
    // plugin's restart).
    void relaunch_after_loop(const platform::ProgramInvocation& program) const;

    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    bool post_to_window_thread(std::function<void()> task) const;
    // Runs `job` on the call thread, in order with the at-once calls: after every call and job
    // handed to it before, and before any handed to it later. For what a hook on the window
    // thread must not wait for, and that belongs between a page's calls.
    void run_on_call_thread(std::function<void()> job) const;

    Runtime& runtime() const;
    PathResolver path() const;

    // Adds a plugin to the running application and runs its setup.
    std::expected<void, std::string> add_plugin(std::shared_ptr<Plugin> plugin) const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

  private:
    std::shared_ptr<AppCore> core_;
};

// A reference to the running application that does not keep it alive, for what the application
// itself owns or outlives it (window hooks, watcher threads, pool jobs): holding an AppHandle
// there would make the application own itself, or end it on one of its own threads.
class WeakAppHandle {
  public:
    WeakAppHandle() = default;
    explicit WeakAppHandle(const AppHandle& app) : core_(app.core()) {}

    // The application, while it still exists.
    std::optional<AppHandle> lock() const {
        if (auto core = core_.lock()) {
            return AppHandle(std::move(core));
        }
        return std::nullopt;
    }

  private:
    std::weak_ptr<AppCore> core_;
};

// The application that a backend reports to (Backend::host()); none when it reports to none.
std::optional<AppHandle> app_of(LoopHost* host);

}  // namespace yelt::window
