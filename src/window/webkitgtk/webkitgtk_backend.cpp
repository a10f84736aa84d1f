#include "window/webkitgtk/webkitgtk_backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "common/url.hpp"
#include "platform/private_folder.hpp"
#include "window/assets/app_asset_serving.hpp"
#include "window/assets/asset_request_name.hpp"
#include "window/bridge/app_origin.hpp"
#include "window/path_resolver.hpp"
#include "window/webkitgtk/display_loss_watch.hpp"
#include "window/webkitgtk/download_refusal.hpp"
#include "window/webkitgtk/gtk_web_window.hpp"
#include "window/webkitgtk/launch_failure_watch.hpp"
#include "window/webkitgtk/open_dialogs.hpp"
#include "window/webkitgtk/scheme_exchange.hpp"
#include "window/webkitgtk/web_process_extension.hpp"
#include "window/webkitgtk/webkit_bridge.hpp"
#include "window/webkitgtk/webkitgtk_messages.hpp"

namespace yelt::window::gtk {
namespace {

constexpr int teardown_rounds = 100;
// In the data folder: held by the copy that runs on it, for as long as it runs.
constexpr std::string_view running_copy_lock = "running-copy.lock";
// How long a later start waits for the copy that runs to take the hand-over. A copy whose loop
// runs answers within milliseconds, and one that is still starting answers once its loop runs,
// which takes about a second here, a few on a busy machine; a member who clicked the launcher
// should hear within a few seconds, not after the bus's own 25 s.
constexpr std::chrono::milliseconds hand_over_bound{5000};

void warn(std::string_view what, const std::filesystem::path& folder, std::error_code error) {
    std::fprintf(stderr, "Yelt: %.*s %s: %s\n", static_cast<int>(what.size()), what.data(),
                 folder.c_str(), error.message().c_str());
}

// The web views keep their storage (local storage, caches) beside the application's own data.
GObjectRef<WebKitWebContext> make_web_context(const Context& context) {
    PathResolver paths(context.config.identifier);
    auto data = paths.app_data_dir();
    auto cache = paths.app_cache_dir();
    if (!data || !cache) {
        return adopt(webkit_web_context_new());
    }
    const std::string data_dir = (*data / "webview").string();
    const std::string cache_dir = (*cache / "webview").string();
    auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr)));
    return adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

WebKitGtkBackend::WebKitGtkBackend() = default;

WebKitGtkBackend::~WebKitGtkBackend() {
    destroy_all_windows();
    (void)queue_->close();
}

Backend::RunningCopy WebKitGtkBackend::hand_over_to_running_copy(const Context& context) {
    // The name on the session bus is the one channel to the copy that runs: it comes forward.
    auto claim = platform::SessionInstance::claim(
        context.config.identifier, [this] { bring_main_window_forward(); }, hand_over_bound);
    if (claim && claim->handed_over()) {
        return RunningCopy::elsewhere;
    }
    const bool not_answering = !claim && claim.error().not_answering;
    if (claim) {
        session_instance_ = std::move(*claim);
    } else {
        std::fprintf(stderr, "Yelt: %s\n", claim.error().message.c_str());
    }
    PathResolver paths(context.config.identifier);
    auto data = paths.app_data_dir();
    auto cache = paths.app_cache_dir();
    if (!data || !cache) {
        return RunningCopy::none;
    }
    // Only the member may read what the program and its web views keep; earlier versions made
    // these folders open to every account.
    for (const auto& folder : {*data, *cache}) {
        if (auto made = platform::make_private_folder(folder); !made) {
            warn("cannot make private", folder, made.error());
        }
    }
    // A copy in another session of the member, on another bus or on none, shares the data
    // folder: the lock keeps it to one copy, which cannot be asked to come forward from here.
    // When the bus did not answer in time, the copy that holds the lock is the one that did not.
    if (auto lock = platform::LockFile::open(*data / running_copy_lock)) {
        if (auto taken = lock->try_lock(); taken) {
            data_lock_ = std::move(*lock);
        } else if (taken.error() == std::errc::resource_unavailable_try_again ||
                   taken.error() == std::errc::permission_denied) {
            if (not_answering) {
                return RunningCopy::not_answering;
            }
            std::fprintf(stderr, "Yelt is already running for this account.\n");
            return RunningCopy::elsewhere;
        }
    }
    for (const auto& folder : {*data, *cache}) {
        if (auto kept = platform::keep_tree_private(folder); !kept) {
            warn("cannot make everything private in", folder, kept.error());
        }
    }
    return RunningCopy::none;
}

void WebKitGtkBackend::bring_main_window_forward() {
    if (context_ == nullptr || context_->config.windows.empty()) {
        return;
    }
    auto window = windows_.find(context_->config.windows.front().label);
    if (window == windows_.end() || window->second->web_view() == nullptr) {
        return;
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window->second->web_view()));
    if (gtk_widget_is_toplevel(top)) {
        gtk_window_present(GTK_WINDOW(top));
    }
}

void WebKitGtkBackend::release_running_copy() {
    if (session_instance_) {
        session_instance_->release();
    }
    data_lock_.reset();
}

void WebKitGtkBackend::let_go_after_loop() {
    release_running_copy();
    session_instance_.reset();
    web_context_.reset();
}

std::expected<void, std::string> WebKitGtkBackend::initialize(
    const Context& context, const std::vector<std::string>& schemes) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display: GTK could not start"));
    }
    context_ = &context;
    schemes_ = schemes;
    web_context_ = make_web_context(context);
    // Every web view of the program is made with this context or related to one that is.
    refuse_downloads(web_context_.get());
    // A program without its extension does not start.
    YELT_TRY(load_web_process_extension(web_context_.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());

    const std::string own(app_scheme);
    webkit_web_context_register_uri_scheme(web_context_.get(), own.c_str(),
                                           &WebKitGtkBackend::on_app_origin_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, own.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, own.c_str());
    for (const auto& scheme : schemes) {
        if (scheme == own) {
            return std::unexpected(format_text("the scheme `{}` is the application's own", scheme));
        }
        scheme_routes_.push_back(std::make_unique<SchemeRoute>(SchemeRoute{this, scheme}));
        webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(),
                                               &WebKitGtkBackend::on_scheme_request,
                                               scheme_routes_.back().get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    }
    return {};
}

int WebKitGtkBackend::run(LoopHost& host) {
    host_ = &host;
    context_ = &host.context();
    DisplayLossWatch display_loss([&host] { host.display_lost(); });
    // The process ends there and then, as it does when the display goes: the same abrupt final
    // exit, from inside WebKit's call.
    LaunchFailureWatch launch_failure([this] { return exit_asked_.load(); },
                                      [&host] { host.display_lost(); });
    if (!host.loop_ready()) {
        destroy_all_windows();
        (void)queue_->close();
        let_go_after_loop();
        return failure_exit_code;
    }
    gtk_main();
    // The exit goes ahead. The windows go first, so that no page can call, load or ask for a
    // dialog while the final exit runs, and no window stays on screen unanswered. Closures that
    // never ran are destroyed here, which closes any answer channel they carried.
    loop_ending_.store(true);
    destroy_all_windows();
    auto abandoned = queue_->close();
    abandoned.clear();
    // The final exit may wait for a save that waits on the disk; the layer runs it on a thread
    // of its own while this one goes on answering the window system and the session bus (a later
    // start's hand-over), until it has run.
    auto final_exit_done = std::make_shared<std::atomic<bool>>(false);
    host.loop_exiting([final_exit_done] {
        final_exit_done->store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!final_exit_done->load()) {
        gtk_main_iteration_do(TRUE);
    }
    // Let GTK and WebKit finish tearing the windows down, without waiting on sources that keep
    // firing (WebKit's own timers may).
    for (int round = 0; round < teardown_rounds && gtk_events_pending(); ++round) {
        gtk_main_iteration_do(FALSE);
    }
    let_go_after_loop();
    return exit_code_.value_or(0);
}

bool WebKitGtkBackend::post(std::function<void()> task) {
    return queue_->post(std::move(task));
}

bool WebKitGtkBackend::request_exit(std::optional<int> code) {
    // Noted at once: the window thread may be inside a WebKit call that does not return.
    exit_asked_.store(true);
    const bool posted = post([this, code] {
        if (exit_code_) {
            return;  // already ending
        }
        if (host_->exit_requested(code)) {
            exit_code_ = code.value_or(0);
            gtk_main_quit();
            // An open dialog runs a loop of its own inside the main one, which would otherwise
            // keep running until the member answered it.
            cancel_open_dialogs();
        }
    });
    // Once the loop has ended, an exit is already under way (one asked for by a command that ran
    // beside the final exit, say): the process ends as that exit ends it.
    return posted || loop_ending_.load();
}

bool WebKitGtkBackend::emit_to_pages(std::string_view event, const Json& payload) {
    return post([this, event = std::string(event), payload] {
        // Each subscription gets the event once, in the page that made it.
        for (const auto& target : host_->event_listeners().targets(event)) {
            if (auto window = windows_.find(target.webview_label); window != windows_.end()) {
                window->second->run_in_local_page(dispatch_script(event, payload, target.id));
            }
        }
    });
}

std::expected<std::shared_ptr<WindowImpl>, std::string> WebKitGtkBackend::create_window(
    WindowSpec spec) {
    if (host_ == nullptr) {
        return std::unexpected(std::string("windows are made once the event loop runs"));
    }
    if (windows_.contains(spec.config.label)) {
        return std::unexpected(
            format_text("a window with the label `{}` already exists", spec.config.label));
    }
    // A window built for a new-window request joins the requesting web view's context; the
    // web view then loads the requested page into it.
    PopupRequest* popup = nullptr;
    if (auto* request = static_cast<PopupRequest*>(spec.environment.get());
        request != nullptr && pending_popups_.contains(request) && request->created == nullptr) {
        popup = request;
    }
    const std::string label = spec.config.label;
    auto window = std::make_shared<GtkWebWindow>(
        *this, std::move(spec), popup != nullptr ? popup->requester.get() : nullptr);
    window->open(web_context_.get());
    if (popup != nullptr) {
        popup->created = window->web_view();
    }
    windows_[label] = window;
    return window;
}

WebKitWebView* WebKitGtkBackend::new_window_for(GtkWebWindow& window,
                                                WebKitNavigationAction* action) {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (address == nullptr) {
        return nullptr;
    }
    auto target = url::parse(address);
    if (!target) {
        return nullptr;
    }
    auto request = std::make_shared<PopupRequest>();
    request->requester = retain(window.web_view());
    pending_popups_.insert(request.get());
    NewWindowFeatures features;
    features.environment = request;

    NewWindowResponse response = NewWindowAllow{};
    if (window.spec().on_new_window) {
        response = window.spec().on_new_window(*target, features);
    }
    if (std::holds_alternative<NewWindowAllow>(response)) {
        // A popup of the web view's own: an ordinary window of the layer, not known to the
        // application by any label it chose.
        WindowSpec spec;
        spec.config.label = format_text("popup-{}", popup_count_++);
        spec.config.url = address;
        spec.config.remote_url = true;
        spec.environment = request;
        (void)create_window(std::move(spec));
    }
    pending_popups_.erase(request.get());
    if (std::holds_alternative<NewWindowDeny>(response)) {
        return nullptr;
    }
    return request->created;
}

void WebKitGtkBackend::window_destroyed(const std::string& label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return;
    }
    auto keep = found->second;
    windows_.erase(found);
    host_->window_event(label, WindowEvent{WindowEventKind::Destroyed});
    if (context_ != nullptr && !context_->config.windows.empty() &&
        label == context_->config.windows.front().label) {
        close_windows_opened_for_pages();
    }
}

void WebKitGtkBackend::close_windows_opened_for_pages() {
    // The windows that pages opened (and the windows their pages opened) go with the program's
    // main window: left behind, they would keep the program running without it, and a later start
    // would find no window to bring forward. Each is reported destroyed as usual, so the last one
    // ends the program as a last window does.
    std::vector<std::shared_ptr<GtkWebWindow>> opened;
    for (const auto& [label, window] : windows_) {
        if (window->opened_for_page()) {
            opened.push_back(window);
        }
    }
    for (const auto& window : opened) {
        if (window->alive()) {
            (void)window->destroy();
        }
    }
}

void WebKitGtkBackend::destroy_all_windows() {
    auto windows = std::exchange(windows_, {});
    for (auto& [label, window] : windows) {
        window->discard();
    }
}

void WebKitGtkBackend::on_app_origin_request(WebKitURISchemeRequest* request, gpointer backend) {
    static_cast<WebKitGtkBackend*>(backend)->serve_app_origin(request);
}

void WebKitGtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer route) {
    auto* target = static_cast<SchemeRoute*>(route);
    target->backend->forward_scheme_request(target->scheme, request);
}

void WebKitGtkBackend::serve_app_origin(WebKitURISchemeRequest* request) {
    // Only a window that shows the application's pages gets anything of them (its frames and
    // sub-resources included); any other web view's request fails without a document.
    WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
    bool allowed = false;
    for (const auto& [label, window] : windows_) {
        if (window->web_view() == asking && window->shows_own_pages()) {
            allowed = true;
        }
    }
    if (!allowed) {
        GErrorPtr refusal(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                              std::string(own_pages_elsewhere).c_str()));
        webkit_uri_scheme_request_finish_error(request, refusal.get());
        return;
    }
    // Decoding is quick next to the page's own work; it stays on the window thread so that the
    // table is read by one thread at a time in the usual case.
    const char* address = webkit_uri_scheme_request_get_uri(request);
    finish_scheme_request(request, serve_app_asset(context_->assets, context_->config.csp,
                                                   uri_path(address != nullptr ? address : "")));
}

void WebKitGtkBackend::forward_scheme_request(const std::string& scheme,
                                              WebKitURISchemeRequest* request) {
    if (host_ == nullptr) {
        finish_scheme_request(request, SchemeResponse{503, {}, {}});
        return;
    }
    SchemeRequest incoming = read_scheme_request(request);
    for (const auto& [label, window] : windows_) {
        if (window->web_view() == webkit_uri_scheme_request_get_web_view(request)) {
            incoming.webview_label = label;
        }
    }
    host_->scheme_request(scheme, std::move(incoming), answer_later(request, queue_));
}

}  // namespace yelt::window::gtk
