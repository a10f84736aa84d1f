#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace yelt::test_support {

// The top-level window of `type` (or a subclass) that is on screen, the last one GTK lists when
// there are several; null when there is none.
GtkWidget* shown_toplevel(GType type);

// Looks every 10 ms, from the main loop of the thread that makes it, for a top-level window of
// `type` on screen, and hands the first one it sees to `visit`, once, as the member would come
// to it. A dialog shown on the same thread runs its own main loop, so the watch is made before
// the dialog is shown; it ends once it has fired, or with the watcher.
class GtkDialogWatcher {
  public:
    GtkDialogWatcher(GType type, std::function<void(GtkWidget*)> visit);
    ~GtkDialogWatcher();
    GtkDialogWatcher(const GtkDialogWatcher&) = delete;
    GtkDialogWatcher& operator=(const GtkDialogWatcher&) = delete;

  private:
    static gboolean look(gpointer watcher);

    GType type_;
    std::function<void(GtkWidget*)> visit_;
    guint source_ = 0;
};

}  // namespace yelt::test_support
