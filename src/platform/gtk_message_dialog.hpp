#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

namespace yelt::platform {

struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using OwnedWidget = std::unique_ptr<GtkWidget, WidgetDestroyer>;

// A modal message dialog with no parent window, centred, kept above other windows and marked
// urgent, so that it is seen whatever else is on the screen; null when GTK could not make one.
OwnedWidget make_message_dialog(GtkMessageType type, GtkButtonsType buttons,
                                std::string_view caption, std::string_view message);

}  // namespace yelt::platform
