#include "platform/gtk_confirmation_box.hpp"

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

bool GtkConfirmationBox::confirm(std::string_view caption, std::string_view message) {
    if (gdk_display_get_default() == nullptr) {
        return false;
    }
    const std::string title(caption);
    const std::string text(message);
    OwnedWidget dialog(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_OK_CANCEL, "%s", text.c_str()));
    if (!dialog) {
        return false;
    }
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);

    // Enter activates the focused dialog button before the default one, so Cancel takes both.
    GtkDialog* box = GTK_DIALOG(dialog.get());
    gtk_dialog_set_default_response(box, GTK_RESPONSE_CANCEL);
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_CANCEL)) {
        gtk_widget_grab_focus(cancel);
    }

    gtk_window_present(window);
    const gint response = gtk_dialog_run(box);
    return response == GTK_RESPONSE_OK;
}

}  // namespace yelt::platform
