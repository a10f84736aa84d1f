/*
 * Polls GTK's top-level windows from a timeout until a mapped one of the wanted type turns up,
 * then passes it to the callback and stops. source_ holds the timeout's id while the poll is live
 * and 0 afterwards, which tells the destructor whether there is still a source to remove.
 */
#include "support/gtk_dialog_watcher.hpp"

#include <utility>

namespace yelt::test_support {

GtkWidget* shown_toplevel(GType type) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
            gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    // Frees only the list; the windows in it still belong to GTK.
    g_list_free(windows);
    return found;
}

GtkDialogWatcher::GtkDialogWatcher(GType type, std::function<void(GtkWidget*)> visit)
    : type_(type), visit_(std::move(visit)), source_(g_timeout_add(10, &look, this)) {}

GtkDialogWatcher::~GtkDialogWatcher() {
    if (source_ != 0) {
        g_source_remove(source_);
    }
}

gboolean GtkDialogWatcher::look(gpointer data) {
    auto* watcher = static_cast<GtkDialogWatcher*>(data);
    GtkWidget* widget = shown_toplevel(watcher->type_);
    if (widget == nullptr) {
        return G_SOURCE_CONTINUE;
    }
    watcher->source_ = 0;  // removed by the G_SOURCE_REMOVE below
    watcher->visit_(widget);
    return G_SOURCE_REMOVE;
}

}  // namespace yelt::test_support
