#pragma once

namespace yelt::window::gtk {

// Answers every open dialog as cancelled, as if the member had cancelled it. A dialog that the
// window thread runs (gtk_dialog_run) turns a loop of its own inside the main loop, which an exit
// does not end: the program would run on until the member answered it. Called on the window
// thread once the exit goes ahead.
void cancel_open_dialogs();

}  // namespace yelt::window::gtk
