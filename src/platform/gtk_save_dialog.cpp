#include "platform/gtk_save_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace yelt::platform {
namespace {

struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using OwnedWidget = std::unique_ptr<GtkWidget, WidgetDestroyer>;

struct GFreer {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreer>;

}  // namespace

SaveDialogAnswer GtkSaveDialog::choose(std::string_view title, std::string_view default_name) {
    using Outcome = SaveDialogAnswer::Outcome;
    if (gdk_display_get_default() == nullptr) {
        return {Outcome::could_not_open, {}};
    }
    const std::string caption(title);
    const std::string name(default_name);
    OwnedWidget dialog(gtk_file_chooser_dialog_new(
        caption.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr));
    if (!dialog) {
        return {Outcome::could_not_open, {}};
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    // An existing file is refused later, when the save is staged; the dialog asks nothing.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_ACCEPT);
    gtk_window_present(GTK_WINDOW(dialog.get()));

    if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
        return {Outcome::cancelled, {}};
    }
    // The file name in the file system's own encoding, as the chooser gives it; none for a
    // location that is no local file.
    OwnedText chosen(gtk_file_chooser_get_filename(chooser));
    if (!chosen || chosen.get()[0] != '/') {
        return {Outcome::unusable, {}};
    }
    return {Outcome::chosen, std::filesystem::path(chosen.get())};
}

}  // namespace yelt::platform
