// The GTK notice: an error with OK alone, its caption and message as given, gone once closed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

#include "platform/gtk_notice_box.hpp"
#include "support/gtk_dialog_watcher.hpp"

namespace yelt {
namespace {

constexpr const char* message = "Yelt is running but is not answering.";

struct Observed {
    std::string title;
    std::string text;
    // Starts outside the range of GtkMessageType, so a notice that was never seen cannot match
    // GTK_MESSAGE_ERROR.
    int message_type = -1;
    // Zero is also the value the test wants, so this count alone does not show that the callback
    // ran; has_ok and message_type do.
    int other_buttons = 0;
    bool has_ok = false;
};

// Shows the notice; once it is on screen, records what it looks like and does `act` to it.
bool show_and(const std::function<void(GtkDialog*)>& act, Observed& observed) {
    // Set up before tell() is called, as the callback is what closes the notice that tell() waits
    // on.
    test_support::GtkDialogWatcher watcher(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* widget) {
        GtkDialog* dialog = GTK_DIALOG(widget);
        observed.title = gtk_window_get_title(GTK_WINDOW(widget));
        gchar* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(widget, "text", &text, "message-type", &type, nullptr);
        observed.text = text != nullptr ? text : "";
        g_free(text);
        observed.message_type = type;
        for (GtkResponseType other : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES,
                                      GTK_RESPONSE_NO, GTK_RESPONSE_APPLY, GTK_RESPONSE_HELP}) {
            // Each comparison adds 1 for a button that exists, so a notice with OK and Close would
            // count 1. Only these six responses are looked for.
            observed.other_buttons += gtk_dialog_get_widget_for_response(dialog, other) != nullptr;
        }
        observed.has_ok = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK) != nullptr;
        act(dialog);
    });
    platform::GtkNoticeBox box;
    return box.tell("Yelt", message);
}

class GtkNoticeBoxTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

// Unlike the confirmation box, the way it is closed makes no difference: tell() returns true for
// OK, Escape and closing the window alike.
TEST_F(GtkNoticeBoxTest, IsAnErrorWithOkAloneAndCloses) {
    const std::pair<const char*, std::function<void(GtkDialog*)>> closings[] = {
        {"OK",
         [](GtkDialog* d) {
             gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_OK)));
         }},
        {"Escape",
         [](GtkDialog* d) {
             // Runs the dialog's own key binding for Escape directly, so the test needs no
             // keyboard focus or synthetic key event.
             gtk_bindings_activate(G_OBJECT(d), GDK_KEY_Escape, GdkModifierType(0));
         }},
        {"close",
         [](GtkDialog* d) {
             gtk_window_close(GTK_WINDOW(d));
         }},
    };
    for (const auto& [how, act] : closings) {
        SCOPED_TRACE(how);
        Observed seen;
        EXPECT_TRUE(show_and(act, seen));
        EXPECT_EQ(seen.title, "Yelt");
        EXPECT_EQ(seen.text, message);
        EXPECT_EQ(seen.message_type, GTK_MESSAGE_ERROR);
        EXPECT_TRUE(seen.has_ok);
        EXPECT_EQ(seen.other_buttons, 0);
        // The notice must be off the screen by the time tell() returns; one left behind could also
        // be found by the next round's watcher.
        EXPECT_EQ(test_support::shown_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
    }
}

}  // namespace
}  // namespace yelt
