#pragma once

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/app_config.hpp"
#include "window/context.hpp"

namespace yelt::window::gtk {

// The web view's settings for a configured window (a new reference). `own_pages` for a window
// that shows the application's own pages with the bridge.
WebKitSettings* make_web_view_settings(const WindowConfig& config, bool own_pages);

// The application's default window icon, when the context has one.
void apply_window_icon(GtkWindow* window, const Context& context);

// Keeps a drop that the page does not take from changing anything: WebKit would otherwise load
// the dropped file or link in place of the page. Every frame; a page that handles drag and drop
// events still gets them.
void add_drop_guard_script(WebKitUserContentManager* content);

}  // namespace yelt::window::gtk
