#include "window/app_core.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include "common/text_format.hpp"

#include "common/try.hpp"
#include "platform/blocking_check.hpp"
#include "window/acl/command_authority.hpp"
#include "window/bridge/invoke_key.hpp"
#include "window/bridge/payload_messages.hpp"
#include "window/signal_watcher.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Tasks never block: a worker per core, and two at least so one long task holds up no call.
std::size_t worker_count() {
    return std::max(2U, std::thread::hardware_concurrency());
}
// Blocking jobs mostly wait (disk, network, dialogs), so many at once; a flood is capped.
constexpr std::size_t blocking_threads = 64;
// Vault work waits on the keyring, which answers one call at a time; a few may wait for it at
// once (a sign-in holds its job while the browser is out), and a hung keyring holds these only.
constexpr std::size_t vault_threads = 16;

}  // namespace

AppCore::AppCore(Parts parts)
    : parts_(std::move(parts)),
      runtime_(worker_count(), blocking_threads, vault_threads),
      call_thread_(1, "yelt-calls"),
      invoke_key_(new_invoke_key()) {}

AppCore::~AppCore() = default;

bool AppCore::on_window_thread() const {
    return std::this_thread::get_id() == window_thread_;
}

int AppCore::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    window_thread_ = std::this_thread::get_id();
    SignalWatcher signals([weak = weak_from_this()] {
        if (auto core = weak.lock()) {
            core->backend().request_exit(std::nullopt);
        }
    });
    int code = 0;
    {
        // The window thread only runs the backend and what touches windows: a file or vault
        // call made on it fails in a debug build (platform/blocking_check.hpp).
        platform::ScopedDisallowBlocking window_thread;
        code = parts_.backend->run(*this);
    }
    std::optional<platform::ProgramInvocation> relaunch;
    {
        std::lock_guard lock(mutex_);
        windows_.clear();
        relaunch = std::exchange(relaunch_, std::nullopt);
    }
    if (relaunch) {
        // The backend has let go of the program's one-copy claim, so the new image starts as
        // the first copy. Nothing buffered may be lost with this image.
        std::fflush(nullptr);
        std::string failure = platform::replace_process_with(*relaunch);
        std::fprintf(stderr, "Yelt could not start again: %s\n", failure.c_str());
    }
    return code;
}

void AppCore::run_on_call_thread(std::function<void()> job) {
    call_thread_.submit(std::move(job));
}

void AppCore::relaunch_after_loop(platform::ProgramInvocation program) {
    std::lock_guard lock(mutex_);
    relaunch_ = std::move(program);
}

bool AppCore::loop_ready() {
    AppHandle app = handle();
    // Configured windows open at start unless marked as created later by the program.
    for (const auto& entry : parts_.context.config.windows) {
        if (entry.create) {
            if (auto window = create_window(WindowSpec{entry, {}, {}, {}}); !window) {
                std::fprintf(stderr, "Yelt could not start: %s\n", window.error().c_str());
                return false;
            }
        }
    }
    for (const auto& plugin : parts_.plugins) {
        if (auto result = plugin->setup(app); !result) {
            std::fprintf(stderr, "Yelt could not start: plugin %s failed: %s\n",
                         std::string(plugin->name()).c_str(), result.error().c_str());
            return false;
        }
    }
    if (parts_.setup) {
        // Setup scans the recovery folders once, before any page runs.
        platform::ScopedAllowBlocking setup_scan;
        if (auto result = parts_.setup(app); !result) {
            std::fprintf(stderr, "Yelt could not start: %s\n", result.error().c_str());
            return false;
        }
    }
    if (run_handler_) {
        RunEvent event = RunEvent::ready();
        run_handler(event);
    }
    return true;
}

void AppCore::run_handler(RunEvent& event) {
    // The final exit closes the save sessions that can no longer finish, whose staged files go
    // with them.
    platform::ScopedAllowBlocking closing_sessions;
    run_handler_(handle(), event);
}

bool AppCore::exit_requested(std::optional<int> code) {
    RunEvent event = RunEvent::exit_requested(code);
    if (run_handler_) {
        run_handler(event);
    }
    if (event.exit_prevented()) {
        exit_held_ = true;
    }
    return !event.exit_prevented();
}

void AppCore::loop_exiting(std::function<void()> done) {
    // The final exit drains the save stores, whose locks a chunk or a finish holds for as long as
    // the disk takes. On the call thread it runs after every call the pages made before it, and
    // the window thread waits for nothing.
    call_thread_.submit([this, done = std::move(done)] {
        RunEvent event = RunEvent::exit();
        if (run_handler_) {
            run_handler(event);
        }
        done();
    });
}

void AppCore::display_lost() {
    RunEvent event = RunEvent::exit(true);
    if (run_handler_) {
        run_handler(event);
    }
}

void AppCore::page_load(const std::string& webview_label, const PageLoad& load) {
    // A new page starts without subscriptions; those of the page it replaces are gone. It runs
    // in a live process, whatever became of the one before. Only a committed load replaces the
    // page: until then (and for good, when the load is refused, fails, gets no document or never
    // answers) the page the web view shows is still there and still answers.
    auto window = get_window(webview_label);
    // A load that starts ends what the page had asked for, as the page-load hook ends its save
    // sessions; one that commits replaces the page. Either way a call the page made before
    // comes from a page the window no longer shows: drawn before the hook runs, so that a
    // command that reserves something after the hook looked sees that its page has gone.
    if (window && load.event != PageLoadEvent::Finished) {
        next_page_load(webview_label);
    }
    if (load.event == PageLoadEvent::Committed) {
        event_listeners_.forget(webview_label);
        {
            std::lock_guard lock(mutex_);
            ended_pages_.erase(webview_label);
        }
        // While an exit is held, the page the web view has left can answer no more than one
        // whose process ended: the handler hears of it the same way.
        if (window && exit_held_ && run_handler_) {
            RunEvent event = RunEvent::page_ended(webview_label, true);
            run_handler(event);
        }
    }
    // The hook runs on the window thread, where nothing may wait on the disk: work of that kind
    // it hands on (run_on_call_thread).
    if (window && parts_.page_load) {
        parts_.page_load(*window, load);
    }
}

void AppCore::page_process_ended(const std::string& webview_label) {
    if (!get_window(webview_label)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ended_pages_.insert(webview_label);
    }
    // Nothing sent to the page from now on could reach it.
    event_listeners_.forget(webview_label);
    RunEvent event = RunEvent::page_ended(webview_label, exit_held_);
    if (run_handler_) {
        run_handler(event);
    }
}

void AppCore::next_page_load(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto entry = page_loads_.find(label); entry != page_loads_.end()) {
        entry->second = next_page_load_++;
    }
}

std::optional<PageLoadId> AppCore::page_load_of(const Window& window) {
    std::lock_guard lock(mutex_);
    auto open = windows_.find(window.label());
    if (open == windows_.end() || !(open->second == window)) {
        return std::nullopt;
    }
    auto entry = page_loads_.find(window.label());
    return entry != page_loads_.end() ? std::optional(entry->second) : std::nullopt;
}

bool AppCore::page_ended(std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    return ended_pages_.contains(webview_label);
}

void AppCore::window_event(const std::string& window_label, const WindowEvent& event) {
    auto window = get_window(window_label);
    if (!window) {
        return;
    }
    // As the page-load hook, the listeners hand on whatever would wait on the disk.
    for (const auto& listener : parts_.window_listeners) {
        listener(*window, event);
    }
    if (event.kind == WindowEventKind::Destroyed) {
        event_listeners_.forget(window_label);
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            windows_.erase(window_label);
            ended_pages_.erase(window_label);
            page_loads_.erase(window_label);
            last = windows_.empty();
        }
        // As on every desktop, closing the last window asks the application to end.
        if (last) {
            parts_.backend->request_exit(std::nullopt);
        }
    }
}

void AppCore::page_listened(std::string webview_label, std::string event) {
    if (parts_.listen_listeners.empty()) {
        return;
    }
    // Queued rather than called here, so that the listeners run after the call that subscribed
    // has returned and its answer is on its way to the page. A page may see an event for the
    // subscription before the answer; its bridge keeps such an event until the id arrives.
    (void)parts_.backend->post([weak = weak_from_this(), webview_label = std::move(webview_label),
                                event = std::move(event)] {
        auto core = weak.lock();
        if (!core) {
            return;
        }
        auto webview = core->get_window(webview_label);
        if (!webview) {
            return;
        }
        for (const auto& listener : core->parts_.listen_listeners) {
            listener(*webview, event);
        }
    });
}

void AppCore::invoke(InvokeRequest request, InvokeResponder responder) {
    // Only the pages this layer serves know the key; anything else is dropped unanswered.
    if (request.invoke_key != invoke_key_) {
        responder.discard();
        return;
    }
    // The builder built no application without an authority.
    if (auto refusal = parts_.context.authority->refuse(request)) {
        responder.reject(Json(*refusal));
        return;
    }
    auto window = get_window(request.window_label);
    if (!window) {
        responder.reject(Json(not_a_webview_window));
        return;
    }
    // Stamped here, as the call arrives: the page that made it is the one the window shows now.
    const PageLoadId page_load = page_load_of(*window).value_or(0);
    Invoke call{std::move(request), std::move(responder), handle(), *window, page_load};
    if (call.request.command.starts_with(plugin_prefix)) {
        route_plugin_call(call);
        return;
    }
    if (parts_.runs_at_once && parts_.runs_at_once(call.request.command)) {
        // Handed over whole; the call thread answers it as the window thread would have.
        auto moved = std::make_shared<Invoke>(std::move(call));
        call_thread_.submit([this, moved] { handle_command(*moved); });
        return;
    }
    handle_command(call);
}

void AppCore::handle_command(Invoke& call) {
    if (!parts_.command_handler || !parts_.command_handler(call)) {
        if (!call.responder.answered()) {
            call.responder.reject(Json(format_text("Command {} not found", call.request.command)));
        }
    }
}

void AppCore::route_plugin_call(Invoke& call) {
    std::string_view key = call.request.command;
    key.remove_prefix(plugin_prefix.size());
    auto bar = key.find('|');
    std::string_view plugin_name = key.substr(0, bar);
    std::string_view command =
        bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
    std::shared_ptr<Plugin> plugin;
    {
        std::lock_guard lock(mutex_);
        for (const auto& candidate : parts_.plugins) {
            if (candidate->name() == plugin_name) {
                plugin = candidate;
            }
        }
    }
    if (!plugin) {
        call.responder.reject(Json(format_text("plugin {} not found", plugin_name)));
        return;
    }
    if (!plugin->handle(call.app, call.window, command, call.request, call.responder) &&
        !call.responder.answered()) {
        call.responder.reject(Json(format_text("Command {} not found", command)));
    }
}

void AppCore::scheme_request(const std::string& scheme, SchemeRequest request,
                             SchemeResponder responder) {
    for (const auto& [name, handler] : parts_.schemes) {
        if (name == scheme) {
            handler(handle(), std::move(request), std::move(responder));
            return;
        }
    }
    responder.respond(SchemeResponse{404, {}, {}});
}

bool AppCore::emit(std::string_view event, const Json& payload) {
    std::vector<std::function<void(const Json&)>> handlers;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = listeners_.equal_range(event);
        for (auto it = first; it != last; ++it) {
            handlers.push_back(it->second);
        }
    }
    for (const auto& handler : handlers) {
        handler(payload);
    }
    return parts_.backend->emit_to_pages(event, payload);
}

void AppCore::listen(std::string event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(std::move(event), std::move(handler));
}

std::optional<Window> AppCore::get_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<Window> AppCore::windows() {
    std::lock_guard lock(mutex_);
    std::vector<Window> result;
    for (const auto& [label, window] : windows_) {
        result.push_back(window);
    }
    return result;
}

std::expected<Window, std::string> AppCore::create_window(WindowSpec spec) {
    const std::string label = spec.config.label;
    if (get_window(label)) {
        return std::unexpected(format_text("a window with the label `{}` already exists", label));
    }
    if (!on_window_thread()) {
        return std::unexpected(std::string("windows are created on the window thread"));
    }
    auto impl = YELT_TRY(parts_.backend->create_window(std::move(spec)));
    Window window(impl, weak_from_this());
    std::lock_guard lock(mutex_);
    windows_.emplace(label, window);
    page_loads_.insert_or_assign(label, next_page_load_++);
    return window;
}

std::expected<void, std::string> AppCore::add_plugin(std::shared_ptr<Plugin> plugin) {
    if (auto result = plugin->setup(handle()); !result) {
        return result;
    }
    std::lock_guard lock(mutex_);
    parts_.plugins.push_back(std::move(plugin));
    return {};
}

}  // namespace yelt::window
