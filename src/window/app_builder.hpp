#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "window/app_core.hpp"
#include "window/backend.hpp"
#include "window/call.hpp"
#include "window/context.hpp"
#include "window/plugin.hpp"

namespace yelt::window {

class App;

// The build's refusal of a context that has no command authority: without one nothing would
// decide which page may call what.
inline constexpr std::string_view missing_command_authority =
    "the application context has no command authority";

// Collects what the application is made of, in the order it is registered, then builds it.
class AppBuilder {
  public:
    AppBuilder();

    AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& plugin(std::shared_ptr<Plugin> plugin);
    // A type can be registered once; a second value of the same type is refused.
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        if (!parts_.states->manage(std::move(value))) {
            refusals_.push_back(std::string("state already managed: ") + typeid(T).name());
        }
        registrations_.push_back(std::string("state:") + typeid(T).name());
        return *this;
    }
    AppBuilder& on_page_load(PageLoadHook hook);
    AppBuilder& on_window_event(WindowEventListener listener);
    AppBuilder& on_page_listen(PageListenListener listener);
    AppBuilder& invoke_handler(CommandHandler handler);
    // As above; the calls of the commands that `runs_at_once` names reach the handler on the
    // call thread, one at a time in the order they came, and all others on the window thread.
    AppBuilder& invoke_handler(CommandHandler handler, RunsAtOnce runs_at_once);

    // What was registered so far, in order: "scheme:<name>", "setup", "plugin:<name>",
    // "state:<type>", "page-load", "window-event", "page-listen",
    // "invoke-handler".
    const std::vector<std::string>& registrations() const { return registrations_; }

    std::expected<App, std::string> build(Context context, std::unique_ptr<Backend> backend) &&;

  private:
    AppCore::Parts parts_;
    std::vector<std::string> registrations_;
    std::vector<std::string> refusals_;
};

// A built application, ready to run its event loop.
class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return core_->handle(); }
    // Runs the event loop on the calling thread until the application exits; returns its code.
    int run(RunEventHandler handler) { return core_->run(std::move(handler)); }

  private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace yelt::window
