#include "window/webkitgtk/gtk_web_window.hpp"
#include "window/webkitgtk/webkitgtk_backend.hpp"

namespace yelt::window::gtk {

// Whatever the reason (a crash, a kill, the memory limit), the page is gone: the view keeps its
// last frame, but nothing in it can answer until a new load starts a new process.
void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                             gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    auto keep = self->shared_from_this();
    self->backend_.host().page_process_ended(self->label());
}

}  // namespace yelt::window::gtk
