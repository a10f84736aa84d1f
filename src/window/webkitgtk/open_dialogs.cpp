#include "window/webkitgtk/open_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "window/webkitgtk/glib_ref.hpp"

namespace yelt::window::gtk {
namespace {

struct ListFree {
    void operator()(GList* list) const { g_list_free(list); }
};

}  // namespace

void cancel_open_dialogs() {
    // The program's windows are plain windows; only its dialogs are dialogs. Each is held while
    // the answers go out, since a dialog's answer may destroy it or another one.
    std::vector<GObjectRef<GtkDialog>> open;
    std::unique_ptr<GList, ListFree> toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) {
            open.push_back(retain(GTK_DIALOG(window)));
        }
    }
    for (const auto& dialog : open) {
        gtk_dialog_response(dialog.get(), GTK_RESPONSE_CANCEL);
    }
}

}  // namespace yelt::window::gtk
