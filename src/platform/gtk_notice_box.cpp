/*
 * Shows an error message in a blocking GTK dialog and returns true once the user has dismissed it.
 */
#include "platform/gtk_notice_box.hpp"

#include <gtk/gtk.h>

#include "platform/gtk_message_dialog.hpp"

namespace yelt::platform {

bool GtkNoticeBox::tell(std::string_view caption, std::string_view message) {
    // gtk_init_check returns FALSE without a display, where gtk_init would end the process.
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    OwnedWidget dialog = make_message_dialog(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, caption, message);
    if (!dialog) {
        return false;
    }
    gtk_window_present(GTK_WINDOW(dialog.get()));
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
    return true;
}

}  // namespace yelt::platform
