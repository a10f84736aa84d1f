#include "platform/gtk_notice_box.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace yelt::platform {
namespace {

struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using OwnedWidget = std::unique_ptr<GtkWidget, WidgetDestroyer>;

}  // namespace

bool GtkNoticeBox::tell(std::string_view caption, std::string_view message) {
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    const std::string title(caption);
    const std::string text(message);
    OwnedWidget dialog(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_OK, "%s", text.c_str()));
    if (!dialog) {
        return false;
    }
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_present(window);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
    return true;
}

}  // namespace yelt::platform
