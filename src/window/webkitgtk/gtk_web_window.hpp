#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/window.hpp"
#include "window/window_impl.hpp"

namespace yelt::window::gtk {

class WebKitGtkBackend;

// One GTK window holding one web view, both labelled alike. GTK owns the widgets; this object
// forgets them when the window is destroyed, after which every operation fails.
class GtkWebWindow : public WindowImpl, public std::enable_shared_from_this<GtkWebWindow> {
  public:
    // `related` is the web view whose browsing context the new one joins (a new-window request),
    // or null for a window that loads its configured address itself.
    GtkWebWindow(WebKitGtkBackend& backend, WindowSpec spec, WebKitWebView* related);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    // Connects the signals and shows the window; call once, right after construction.
    void open(WebKitWebContext* context);

    const std::string& label() const override { return spec_.config.label; }
    const WindowSpec& spec() const { return spec_; }
    WebKitWebView* web_view() const { return view_; }
    // Whether the window shows the application's own pages with the bridge: one the program
    // opened on such a page itself. A window opened for a page's new-window request shares the
    // requesting web view's content manager (WebKit builds it from the requester's
    // configuration), bridge scripts included, so neither it nor a window for an outside address
    // ever loads a page of the application's origin.
    bool shows_own_pages() const { return own_pages_; }
    // Opened for a page's new-window request (its web view joined the requester's).
    bool opened_for_page() const { return opened_for_page_; }
    bool alive() const { return window_ != nullptr; }
    // Destroys the widgets without reporting anything (the loop is ending).
    void discard();

    std::expected<void, std::string> minimize() override;
    std::expected<void, std::string> toggle_maximize() override;
    std::expected<bool, std::string> is_fullscreen() override;
    std::expected<void, std::string> set_fullscreen(bool fullscreen) override;
    std::expected<void, std::string> start_dragging() override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    std::expected<double, std::string> scale_factor() override;
    std::expected<Size, std::string> inner_size() override;
    std::expected<void, std::string> set_size(Size size) override;
    std::expected<void, std::string> set_min_size(std::optional<Size> size) override;
    std::expected<void, std::string> set_zoom(double factor) override;
    std::expected<void, std::string> close() override;
    std::expected<void, std::string> destroy() override;

    // Runs `script` in the page when the page is one of the application's own; false when it is
    // not.
    bool run_in_local_page(const std::string& script);

  private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* address,
                                   GError* error, gpointer self);
    static void on_uri_changed(WebKitWebView* view, GParamSpec* property, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_page_closes(WebKitWebView* view, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);

    std::expected<void, std::string> check_alive() const;
    void build_widgets(WebKitWebContext* context, WebKitWebView* related);
    void apply_title_bar();
    void take_close_request();
    void handle_call(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitGtkBackend& backend_;
    WindowSpec spec_;
    WebKitWebView* related_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool own_pages_ = false;
    // The address of the document the web view shows: set when a load commits, and by moves
    // within that document. WebKit's own address is the one being loaded while a load is under
    // way, which may never replace the page.
    std::string page_address_;
    bool provisional_ = false;
    bool opened_for_page_ = false;
    bool fullscreen_ = false;
    bool maximized_ = false;
};

}  // namespace yelt::window::gtk
