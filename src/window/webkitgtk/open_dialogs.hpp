#pragma once

namespace yelt::window::gtk {

// Answers every dialog the program shows as cancelled, as if the member had cancelled it. A dialog
// that the window thread runs (gtk_dialog_run) turns the main loop in a loop of its own, which an
// exit does not end: the program would run on until the member answered it. Called on the window
// thread once the exit goes ahead.
void cancel_open_dialogs();

}  // namespace yelt::window::gtk
