#pragma once

#include <functional>

namespace yelt::window::gtk {

// Xlib hands a broken connection to the X display to one process-wide handler, and GDK's ends
// the process there and then with _exit(1), inside whatever call noticed, so no clean-up of the
// program's would run. While a watch lives, a broken connection first runs `on_loss` (on the
// thread whose X call failed, once), then ends the process through GDK's handler as before.
// Install it after GTK has opened its display: it takes over from the handler found then. One
// watch at a time; on a display that is not X11 it does nothing.
class DisplayLossWatch {
  public:
    explicit DisplayLossWatch(std::function<void()> on_loss);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    // Runs the loss action; called by the X handler only.
    void lost() const;

  private:
    std::function<void()> on_loss_;
    bool installed_ = false;
};

}  // namespace yelt::window::gtk
