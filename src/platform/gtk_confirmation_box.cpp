/*
 * Asks a question in a blocking GTK dialog and returns true for the OK button alone: Cancel, a
 * closed window and a box that could not be shown all give false.
 */
#include "platform/gtk_confirmation_box.hpp"

#include <gtk/gtk.h>

#include "platform/gtk_message_dialog.hpp"

namespace yelt::platform {

bool GtkConfirmationBox::confirm(std::string_view caption, std::string_view message) {
    if (gdk_display_get_default() == nullptr) {
        return false;
    }
    OwnedWidget dialog =
        make_message_dialog(GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, caption, message);
    if (!dialog) {
        return false;
    }

    // Enter activates the focused dialog button before the default one, so Cancel takes both.
    GtkDialog* box = GTK_DIALOG(dialog.get());
    gtk_dialog_set_default_response(box, GTK_RESPONSE_CANCEL);
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_CANCEL)) {
        gtk_widget_grab_focus(cancel);
    }

    gtk_window_present(GTK_WINDOW(dialog.get()));
    // This runs a nested main loop, so other events of the application can be handled before it
    // returns.
    const gint response = gtk_dialog_run(box);
    return response == GTK_RESPONSE_OK;
}

}  // namespace yelt::platform
