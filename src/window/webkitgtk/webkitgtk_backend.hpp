#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/lock_file.hpp"
#include "platform/session_instance.hpp"
#include "window/backend.hpp"
#include "window/context.hpp"
#include "window/webkitgtk/glib_ref.hpp"
#include "window/webkitgtk/main_thread_queue.hpp"

namespace yelt::window::gtk {

class GtkWebWindow;

// A new-window request that a web view is waiting on: the hook builds a window with this as the
// request's environment, and the window's web view joins the requesting one's browsing context.
struct PopupRequest {
    GObjectRef<WebKitWebView> requester;
    WebKitWebView* created = nullptr;
};

// The real window system: GTK 3 windows with WebKitGTK 4.1 web views, on the GTK main loop.
class WebKitGtkBackend : public Backend {
  public:
    WebKitGtkBackend();
    ~WebKitGtkBackend() override;
    WebKitGtkBackend(const WebKitGtkBackend&) = delete;
    WebKitGtkBackend& operator=(const WebKitGtkBackend&) = delete;

    RunningCopy hand_over_to_running_copy(const Context& context) override;
    std::expected<void, std::string> initialize(const Context& context,
                                                const std::vector<std::string>& schemes) override;
    int run(LoopHost& host) override;
    bool post(std::function<void()> task) override;
    std::expected<std::shared_ptr<WindowImpl>, std::string> create_window(WindowSpec spec) override;
    bool request_exit(std::optional<int> code) override;
    bool emit_to_pages(std::string_view event, const Json& payload) override;

    // For the windows, on the window thread.
    LoopHost& host() { return *host_; }
    const std::shared_ptr<MainThreadQueue>& queue() const { return queue_; }
    // The URI schemes the application registers; their pages count as local.
    const std::vector<std::string>& schemes() const { return schemes_; }
    // Asks the window's hook about a new window; the web view to hand to WebKit, or null.
    WebKitWebView* new_window_for(GtkWebWindow& window, WebKitNavigationAction* action);
    void window_destroyed(const std::string& label);

  private:
    struct SchemeRoute {
        WebKitGtkBackend* backend;
        std::string scheme;
    };
    static void on_app_origin_request(WebKitURISchemeRequest* request, gpointer backend);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer route);

    void serve_app_origin(WebKitURISchemeRequest* request);
    void forward_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
    void destroy_all_windows();
    // The program's main window is gone: the windows opened for pages' requests close with it.
    void close_windows_opened_for_pages();
    // A later start handed over: the first configured window comes to the front.
    void bring_main_window_forward();
    // The loop has ended: a copy started from now on is the first one.
    void release_running_copy();
    // The loop has ended: the claim goes, and so does what WebKit lets only this thread free. The
    // application may outlive the loop on another thread (a task or call that still holds it when
    // the loop ends), whose last reference would otherwise free WebKit's context there, which
    // WebKit answers by aborting the program.
    void let_go_after_loop();

    std::shared_ptr<MainThreadQueue> queue_ = std::make_shared<MainThreadQueue>();
    LoopHost* host_ = nullptr;
    const Context* context_ = nullptr;
    GObjectRef<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<SchemeRoute>> scheme_routes_;
    std::vector<std::string> schemes_;
    std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;
    std::set<const PopupRequest*> pending_popups_;
    // The program's one copy: its name on the session bus and the lock in its data folder.
    std::optional<platform::SessionInstance> session_instance_;
    std::optional<platform::LockFile> data_lock_;
    std::optional<int> exit_code_;
    // An exit has been asked for (from any thread), whether or not it went ahead.
    std::atomic<bool> exit_asked_{false};
    // The loop has ended and the exit goes ahead; set before the queue closes.
    std::atomic<bool> loop_ending_{false};
    int popup_count_ = 0;
};

}  // namespace yelt::window::gtk
