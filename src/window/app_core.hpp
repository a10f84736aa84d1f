#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_invocation.hpp"
#include "window/backend.hpp"
#include "window/call.hpp"
#include "window/context.hpp"
#include "window/event_listeners.hpp"
#include "window/managed_state.hpp"
#include "window/plugin.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::window {

// Everything a running application owns. Shared by every AppHandle; the backend reports to it.
class AppCore : public LoopHost, public std::enable_shared_from_this<AppCore> {
  public:
    struct Parts {
        Context context;
        std::unique_ptr<Backend> backend;
        std::vector<std::pair<std::string, SchemeHandler>> schemes;
        SetupHook setup;
        std::vector<std::shared_ptr<Plugin>> plugins;
        std::unique_ptr<StateRegistry> states;
        PageLoadHook page_load;
        std::vector<WindowEventListener> window_listeners;
        std::vector<PageListenListener> listen_listeners;
        CommandHandler command_handler;
        RunsAtOnce runs_at_once;
    };

    explicit AppCore(Parts parts);
    ~AppCore() override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    Backend& backend() { return *parts_.backend; }
    const StateRegistry& states() const { return *parts_.states; }
    Runtime& runtime() { return runtime_; }
    bool on_window_thread() const;

    int run(RunEventHandler handler);

    bool emit(std::string_view event, const Json& payload);
    void listen(std::string event, std::function<void(const Json&)> handler);
    std::optional<Window> get_window(std::string_view label);
    // Whether the web view's page process ended since its last load started.
    bool page_ended(std::string_view webview_label);
    // The load of the page that `window` shows now; none once it has been destroyed.
    std::optional<PageLoadId> page_load_of(const Window& window);
    std::vector<Window> windows();
    std::expected<Window, std::string> create_window(WindowSpec spec);
    std::expected<void, std::string> add_plugin(std::shared_ptr<Plugin> plugin);
    // The event plugin has subscribed the web view to `event` and handed the answer back: the
    // page-listen listeners are told on the window thread, in a task queued after that answer.
    void page_listened(std::string webview_label, std::string event);
    // Runs `job` on the call thread, after everything handed to it so far (the at-once calls
    // among them) and before anything handed to it later.
    void run_on_call_thread(std::function<void()> job);
    // Once the loop has ended (the final exit run, the windows gone), the process becomes
    // `program` instead of ending: it is replaced by the executable installed at that path now.
    void relaunch_after_loop(platform::ProgramInvocation program);

    // LoopHost
    bool loop_ready() override;
    bool exit_requested(std::optional<int> code) override;
    void loop_exiting(std::function<void()> done) override;
    void page_load(const std::string& webview_label, const PageLoad& load) override;
    void page_process_ended(const std::string& webview_label) override;
    void display_lost() override;
    void window_event(const std::string& window_label, const WindowEvent& event) override;
    void invoke(InvokeRequest request, InvokeResponder responder) override;
    void scheme_request(const std::string& scheme, SchemeRequest request,
                        SchemeResponder responder) override;
    const std::string& invoke_key() const override { return invoke_key_; }
    const Context& context() const override { return parts_.context; }
    const EventListeners& event_listeners() const override { return event_listeners_; }
    EventListeners& event_listeners() { return event_listeners_; }

  private:
    void route_plugin_call(Invoke& call);
    void handle_command(Invoke& call);
    // Gives the run-event handler one event.
    void run_handler(RunEvent& event);
    // The window `label` goes on to a new load of its page (see PageLoadId).
    void next_page_load(const std::string& label);

    Parts parts_;
    Runtime runtime_;
    // The call thread: the handler's at-once commands run here, one at a time in the order the
    // calls came, so that the window thread never waits for their files or locks; so does the
    // work that hooks hand it (run_on_call_thread), in its place among the calls. Declared after
    // the runtime, whose workers and pools its commands may hand work to.
    ThreadPool call_thread_;
    const std::string invoke_key_;
    RunEventHandler run_handler_;
    EventListeners event_listeners_;
    std::thread::id window_thread_;
    // An exit request was cancelled by the run-event handler; on the window thread only.
    bool exit_held_ = false;

    std::mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
    std::set<std::string, std::less<>> ended_pages_;
    // The load of each open window's page, and the next one to draw.
    std::map<std::string, PageLoadId, std::less<>> page_loads_;
    PageLoadId next_page_load_ = 1;
    std::multimap<std::string, std::function<void(const Json&)>, std::less<>> listeners_;
    std::optional<platform::ProgramInvocation> relaunch_;
};

}  // namespace yelt::window
