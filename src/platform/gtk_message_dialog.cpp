/*
 * Builds the message dialog and sets its window up, leaving the caller to present and run it.
 */
#include "platform/gtk_message_dialog.hpp"

#include <string>

namespace yelt::platform {

OwnedWidget make_message_dialog(GtkMessageType type, GtkButtonsType buttons,
                                std::string_view caption, std::string_view message) {
    const std::string title(caption);
    const std::string text(message);
    // The message goes in as an argument of "%s" because GTK reads that parameter as a printf
    // format, where a percent sign would start a conversion.
    OwnedWidget dialog(
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str()));
    if (!dialog) {
        return dialog;
    }
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);
    return dialog;
}

}  // namespace yelt::platform
