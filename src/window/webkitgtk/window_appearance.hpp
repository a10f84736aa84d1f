#pragma once

#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/app_config.hpp"

namespace yelt::window::gtk {

// The colour shown before and behind the page: by the web view, and by the window itself
// wherever the web view has not drawn yet (before the page's first frame) or does not reach.
// A web view draws either opaque or fully transparent colours, so any alpha below 255 that was
// asked for without a transparent window is drawn opaque, by both.
void apply_background(GtkWindow* window, WebKitWebView* view, const WindowConfig& config);

// A window with a theme of its own: the GTK settings of its screen take its dark preference, and
// a light window does not keep a theme named as the dark variant ("Adwaita-dark"). GTK draws the
// program's windows from those settings and WebKit offers pages the matching colour scheme
// (`prefers-color-scheme`). Without a configured theme the desktop's settings stay as they are.
void apply_theme(GtkWindow* window, std::optional<Theme> theme);

}  // namespace yelt::window::gtk
