#include "window/webkitgtk/gtk_web_window.hpp"

#include <cmath>

#include "common/try.hpp"
#include "common/url.hpp"
#include "window/bridge/app_origin.hpp"
#include "window/bridge/invoke_answer.hpp"
#include "window/webkitgtk/download_refusal.hpp"
#include "window/webkitgtk/glib_ref.hpp"
#include "window/webkitgtk/web_view_settings.hpp"
#include "window/webkitgtk/webkit_bridge.hpp"
#include "window/webkitgtk/webkitgtk_backend.hpp"
#include "window/webkitgtk/window_appearance.hpp"

namespace yelt::window::gtk {
namespace {

constexpr std::string_view window_gone = "the window is closed";

int logical(double pixels) {
    return static_cast<int>(std::lround(pixels));
}

std::optional<url::Url> parse_address(const char* address) {
    if (address == nullptr) {
        return std::nullopt;
    }
    auto parsed = url::parse(address);
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed;
}

// Whether `address` is under the application's scheme, whatever its host: the scheme's handler
// answers every such address from the application's assets.
bool under_app_scheme(const char* address) {
    auto parsed = parse_address(address);
    return parsed && parsed->scheme() == app_scheme;
}

}  // namespace

GtkWebWindow::GtkWebWindow(WebKitGtkBackend& backend, WindowSpec spec, WebKitWebView* related)
    : backend_(backend),
      spec_(std::move(spec)),
      related_(related),
      own_pages_(related == nullptr && !spec_.config.remote_url),
      opened_for_page_(related != nullptr) {}

// The widgets are gone by now: destroyed by GTK, or by the backend at the end of the loop.
GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::open(WebKitWebContext* context) {
    build_widgets(context, related_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebWindow::on_window_state),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebWindow::on_load_failed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(&GtkWebWindow::on_uri_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
    if (opened_for_page_) {
        // A page opened in a window of its own may close that window (window.close()); WebKit
        // leaves the closing to whoever holds the web view.
        g_signal_connect(view_, "close", G_CALLBACK(&GtkWebWindow::on_page_closes), this);
    }
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&GtkWebWindow::on_web_process_terminated), this);
    g_signal_connect(content_, "script-message-with-reply-received::yelt",
                     G_CALLBACK(&GtkWebWindow::on_script_message), this);

    if (related_ == nullptr) {
        // WebKit takes the address at once for a load the program asks for; it is the page's
        // only once the load commits.
        provisional_ = true;
        webkit_web_view_load_uri(view_,
                                 window_address(spec_.config.url, spec_.config.remote_url).c_str());
    }
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (!spec_.config.visible) {
        gtk_widget_hide(GTK_WIDGET(window_));
    }
}

void GtkWebWindow::build_widgets(WebKitWebContext* context, WebKitWebView* related) {
    const WindowConfig& config = spec_.config;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Before any widget is drawn or the web view exists, so that neither starts in the desktop's
    // variant of the theme.
    apply_theme(window_, config.theme);
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, logical(config.width), logical(config.height));
    if (config.position) {
        gtk_window_move(window_, logical(config.position->x), logical(config.position->y));
    } else if (config.center) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_deletable(window_, config.closable);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_keep_below(window_, config.always_on_bottom);
    gtk_window_set_accept_focus(window_, config.focus);
    apply_window_icon(window_, backend_.host().context());
    apply_title_bar();

    content_ = webkit_user_content_manager_new();
    // Only the application's own pages get the bridge, its channel and its key; a window for an
    // outside address never does, whatever it later navigates to. (A web view opened for a new-
    // window request runs with the requester's content manager instead of this one; see
    // shows_own_pages.)
    if (own_pages_) {
        add_bridge(content_, backend_.host().invoke_key());
    }
    // In every window: no window of this layer takes dropped files for itself, so a drop is the
    // page's or nothing.
    add_drop_guard_script(content_);
    auto settings = adopt(make_web_view_settings(config, own_pages_));
    // The web view sinks its floating reference into the window below.
    GtkWidget* view = related != nullptr
                          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", content_, "settings",
                                                    settings.get(), nullptr))
                          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", content_, "settings",
                                                    settings.get(), nullptr));
    g_object_unref(content_);  // the web view holds it now
    view_ = WEBKIT_WEB_VIEW(view);
    apply_background(window_, view_, config);
    if (config.min_width && config.min_height) {
        gtk_widget_set_size_request(view, logical(*config.min_width), logical(*config.min_height));
    }
    gtk_container_add(GTK_CONTAINER(window_), view);
    if (config.maximized) {
        gtk_window_maximize(window_);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(window_);
    }
}

void GtkWebWindow::apply_title_bar() {
    const WindowConfig& config = spec_.config;
    if (!config.decorations || config.title_bar_style == TitleBarStyle::Visible) {
        return;
    }
    // A title bar drawn by the application, the nearest GTK has to a title bar laid over the
    // content: the window's own buttons on a compact header bar, and no title text when the
    // title is hidden (the window keeps its title for the window manager and the task bar).
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // GTK copies the header bar's title to the window, so the bar always carries it; a hidden
    // title is an empty widget in its place.
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), config.title.c_str());
    if (config.hidden_title) {
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                        gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    }
    gtk_window_set_titlebar(window_, bar);
    gtk_window_set_title(window_, config.title.c_str());
}

void GtkWebWindow::discard() {
    if (window_ == nullptr) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(window_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(widget, this);
    window_ = nullptr;
    view_ = nullptr;
    content_ = nullptr;
    gtk_widget_destroy(widget);
}

std::expected<void, std::string> GtkWebWindow::check_alive() const {
    if (window_ == nullptr) {
        return std::unexpected(std::string(window_gone));
    }
    return {};
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->take_close_request();
    return TRUE;  // the window goes only when its page does not take the request
}

void GtkWebWindow::take_close_request() {
    auto keep = shared_from_this();
    backend_.host().window_event(label(), WindowEvent{WindowEventKind::CloseRequested});
    if (view_ == nullptr) {
        return;
    }
    // A page that listens to the close request keeps the window until it destroys it itself;
    // any other page lets it go at once.
    bool taken = false;
    for (const auto& target : backend_.host().event_listeners().targets(close_requested_event)) {
        if (target.webview_label == label() &&
            run_in_local_page(dispatch_script(close_requested_event, Json(nullptr), target.id))) {
            taken = true;
        }
    }
    if (!taken) {
        (void)destroy();
    }
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->window_ == nullptr) {
        return;
    }
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_signal_handlers_disconnect_by_data(self->window_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->content_ = nullptr;
    self->backend_.window_destroyed(self->label());
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* address = webkit_web_view_get_uri(view);
    std::string url = address != nullptr ? address : "";
    // WebKit reports a load as started before it knows whether a document will come of it; the
    // page it would replace is gone only once the load commits.
    if (event == WEBKIT_LOAD_STARTED) {
        self->provisional_ = true;
        self->backend_.host().page_load(self->label(), PageLoad{url, PageLoadEvent::Started});
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        self->provisional_ = false;
        self->page_address_ = url;
        self->backend_.host().page_load(self->label(), PageLoad{url, PageLoadEvent::Committed});
    } else if (event == WEBKIT_LOAD_FINISHED) {
        self->backend_.host().page_load(self->label(), PageLoad{url, PageLoadEvent::Finished});
    }
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* address,
                                      GError*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->provisional_ = false;  // it never committed: the page before it is still shown
        // WebKit's own error page would replace that page, and the work it holds with it: in a
        // window that shows the application's pages, a load that fails leaves the page there.
        if (self->own_pages_) {
            return TRUE;
        }
    }
    // WebKit's own error page would be made under the failing address: in a window that may not
    // show the application's pages, one for the application's origin shows nothing instead.
    return !self->own_pages_ && under_app_scheme(address) ? TRUE : FALSE;
}

void GtkWebWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    // Outside a load, the address changes only by a move within the document (a fragment, the
    // history API), which keeps its origin.
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* address = webkit_web_view_get_uri(view);
    if (!self->provisional_ && address != nullptr) {
        self->page_address_ = address;
    }
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // In every window, guarded or not: a response is shown, never saved as a download.
        return ignore_download_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
    }
    if (!self->own_pages_) {
        // In every window but one that shows the application's pages, guarded or not: neither
        // the page nor a window it opens goes to one of them.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (under_app_scheme(
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->spec_.on_navigation) {
        // A new-window action goes on to the "create" signal, where the new-window hook decides.
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto target =
        parse_address(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // An address that does not parse is never let through a guard.
    if (target && self->spec_.on_navigation(*target)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitWebView* created = self->backend_.new_window_for(*self, action);
    return created != nullptr ? GTK_WIDGET(created) : nullptr;
}

void GtkWebWindow::on_page_closes(WebKitWebView*, gpointer data) {
    // The page itself asks to go: there is no one left in the window to ask.
    (void)static_cast<GtkWebWindow*>(data)->destroy();
}

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                         WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<GtkWebWindow*>(data)->handle_call(message, reply);
    return TRUE;
}

void GtkWebWindow::handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto call =
        view_ != nullptr ? read_bridge_call(message, backend_.host().invoke_key()) : std::nullopt;
    if (!call) {
        return;  // not a call of the bridge, or without the key: left unanswered
    }
    InvokeRequest request = std::move(*call);
    from_page(request, label(), page_address_, backend_.schemes());

    // The answer may come from any thread; it reaches the page on the window thread. When the
    // loop has already ended, the reply is let go with the process.
    webkit_script_message_reply_ref(reply);
    JSCContext* script_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    std::weak_ptr<MainThreadQueue> queue = backend_.queue();
    backend_.host().invoke(
        std::move(request),
        InvokeResponder([queue, reply, script_context](std::optional<InvokeAnswer> answer) {
            auto target = queue.lock();
            if (!target) {
                return;
            }
            target->post([reply, script_context, text = answer_text(answer)] {
                if (!text.empty()) {
                    auto value = adopt(jsc_value_new_string(script_context, text.c_str()));
                    webkit_script_message_reply_return_value(reply, value.get());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(script_context);
            });
        }));
}

bool GtkWebWindow::run_in_local_page(const std::string& script) {
    if (view_ == nullptr || !is_app_page(page_address_)) {
        return false;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return true;
}

std::expected<void, std::string> GtkWebWindow::minimize() {
    YELT_TRY(check_alive());
    gtk_window_iconify(window_);
    return {};
}

std::expected<void, std::string> GtkWebWindow::toggle_maximize() {
    YELT_TRY(check_alive());
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
    return {};
}

std::expected<bool, std::string> GtkWebWindow::is_fullscreen() {
    YELT_TRY(check_alive());
    return fullscreen_;
}

std::expected<void, std::string> GtkWebWindow::set_fullscreen(bool fullscreen) {
    YELT_TRY(check_alive());
    if (fullscreen) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
    return {};
}

std::expected<void, std::string> GtkWebWindow::start_dragging() {
    YELT_TRY(check_alive());
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return std::unexpected(std::string("no pointer to drag the window with"));
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
}

std::expected<std::optional<Monitor>, std::string> GtkWebWindow::current_monitor() {
    YELT_TRY(check_alive());
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr) {
        return std::optional<Monitor>();
    }
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), surface);
    if (monitor == nullptr) {
        return std::optional<Monitor>();
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // Sizes and positions in physical pixels, as the pages expect of a monitor.
    return std::optional<Monitor>(Monitor{model != nullptr ? model : "",
                                          Size{area.width * scale, area.height * scale},
                                          Position{area.x * scale, area.y * scale}, scale});
}

std::expected<double, std::string> GtkWebWindow::scale_factor() {
    YELT_TRY(check_alive());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::expected<Size, std::string> GtkWebWindow::inner_size() {
    YELT_TRY(check_alive());
    // The web view's area is the window's inner area, in physical pixels.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return Size{gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
}

std::expected<void, std::string> GtkWebWindow::set_size(Size size) {
    YELT_TRY(check_alive());
    if (size.width < 1 || size.height < 1) {
        return std::unexpected(std::string("a window size must be at least 1 by 1"));
    }
    gtk_window_resize(window_, logical(size.width), logical(size.height));
    return {};
}

std::expected<void, std::string> GtkWebWindow::set_min_size(std::optional<Size> size) {
    YELT_TRY(check_alive());
    if (size) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), logical(size->width), logical(size->height));
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    }
    return {};
}

std::expected<void, std::string> GtkWebWindow::set_zoom(double factor) {
    YELT_TRY(check_alive());
    if (!(factor > 0)) {
        return std::unexpected(std::string("a zoom factor must be greater than 0"));
    }
    webkit_web_view_set_zoom_level(view_, factor);
    return {};
}

std::expected<void, std::string> GtkWebWindow::close() {
    YELT_TRY(check_alive());
    // Exactly what the window's close button does: a close request.
    backend_.queue()->post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->window_ != nullptr) {
            gtk_window_close(self->window_);
        }
    });
    return {};
}

std::expected<void, std::string> GtkWebWindow::destroy() {
    YELT_TRY(check_alive());
    // After the current call has been answered, like a window closed from a command.
    backend_.queue()->post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->window_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        }
    });
    return {};
}

}  // namespace yelt::window::gtk
