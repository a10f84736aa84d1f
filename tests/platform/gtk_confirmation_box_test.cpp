/*
 * Shows the real GTK confirmation box and answers it from a watcher callback, since confirm()
 * holds the thread until the box is answered. The callback first records the dialog's look and
 * state in Observed, then runs the test's action on it, and confirm()'s answer comes back through
 * show_and(). One test checks the look and that OK agrees; the other checks that Enter, Escape,
 * Cancel and closing the window all decline. GTK must be initialised before either runs.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk_confirmation_box.hpp"
#include "support/gtk_dialog_watcher.hpp"

namespace yelt {
namespace {

constexpr const char* message = "Open example.com in your browser?\n\nCheck before you go.";

GtkWidget* find_dialog() {
    return test_support::shown_toplevel(GTK_TYPE_MESSAGE_DIALOG);
}

struct Observed {
    std::string title;
    std::string text;
    // No GtkMessageType has the value -1, so a callback that never ran cannot pass for a warning.
    int message_type = -1;
    bool modal = false;
    bool grabs_input = false;
    bool cancel_is_default = false;
    bool cancel_has_focus = false;
    bool has_ok = false;
};

// Shows the box on this thread; once it is on screen, records what it looks like and does
// `act` to it, as the member would.
bool show_and(const std::function<void(GtkDialog*)>& act, Observed& observed) {
    // The watcher has to stand before confirm() is called: nothing after that call runs until the
    // callback has answered the box.
    test_support::GtkDialogWatcher watcher(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* widget) {
        GtkDialog* dialog = GTK_DIALOG(widget);
        observed.title = gtk_window_get_title(GTK_WINDOW(widget));
        gchar* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        // g_object_get hands out its own copy of the string, which must be freed; the title above
        // stays the window's and is only copied.
        g_object_get(widget, "text", &text, "message-type", &type, nullptr);
        observed.text = text != nullptr ? text : "";
        g_free(text);
        observed.message_type = type;
        observed.modal = gtk_window_get_modal(GTK_WINDOW(widget));
        observed.grabs_input = gtk_grab_get_current() == widget;
        // Null when the dialog has no such button; the checks below then record false instead of
        // asking GTK about a null widget.
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
        observed.cancel_is_default = cancel != nullptr && gtk_widget_has_default(cancel);
        observed.cancel_has_focus =
            cancel != nullptr && gtk_window_get_focus(GTK_WINDOW(widget)) == cancel;
        observed.has_ok = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK) != nullptr;
        // Comes last because the action may end the dialog, after which its widgets can no longer
        // be read.
        act(dialog);
    });
    platform::GtkConfirmationBox box;
    return box.confirm("Yelt", message);
}

class GtkConfirmationBoxTest : public ::testing::Test {
  protected:
    // gtk_init_check returns false where there is no display, so the suite fails with a message;
    // gtk_init would end the whole process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(GtkConfirmationBoxTest, IsAWarningWithCancelAsTheDefaultAndHoldsTheInput) {
    Observed seen;
    EXPECT_TRUE(show_and(
        [](GtkDialog* dialog) {
            gtk_button_clicked(
                GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK)));
        },
        seen));
    EXPECT_EQ(seen.title, "Yelt");
    // The "text" property is the dialog's primary text, so the paragraph after the blank line must
    // be there too, not moved to the secondary text.
    EXPECT_EQ(seen.text, message);
    EXPECT_EQ(seen.message_type, GTK_MESSAGE_WARNING);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.grabs_input);
    EXPECT_TRUE(seen.has_ok);
    EXPECT_TRUE(seen.cancel_is_default);
    EXPECT_TRUE(seen.cancel_has_focus);
    EXPECT_EQ(find_dialog(), nullptr);  // gone once answered
}

TEST_F(GtkConfirmationBoxTest, OnlyOkAgrees) {
    const std::pair<const char*, std::function<void(GtkDialog*)>> declines[] = {
        {"Enter",
         [](GtkDialog* d) {
             // Return activates the window's default widget, so this declines only as long as
             // Cancel is the default.
             gtk_bindings_activate(G_OBJECT(d), GDK_KEY_Return, GdkModifierType(0));
         }},
        {"Escape",
         [](GtkDialog* d) {
             gtk_bindings_activate(G_OBJECT(d), GDK_KEY_Escape, GdkModifierType(0));
         }},
        {"Cancel",
         [](GtkDialog* d) {
             gtk_button_clicked(
                 GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CANCEL)));
         }},
        {"close",
         [](GtkDialog* d) {
             // Asks the window to close as its title bar would, with no button pressed.
             gtk_window_close(GTK_WINDOW(d));
         }},
    };
    for (const auto& [how, act] : declines) {
        SCOPED_TRACE(how);
        Observed seen;
        EXPECT_FALSE(show_and(act, seen));
        EXPECT_EQ(find_dialog(), nullptr);
    }
}

}  // namespace
}  // namespace yelt
