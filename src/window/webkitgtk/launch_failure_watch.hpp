#pragma once

#include <functional>

namespace yelt::window::gtk {

// WebKit ends the program with a fatal GLib error (g_error, which aborts) when one of its own
// processes dies before it has told the program its process id. A logout that sends SIGTERM to
// every process of the session while WebKit is still starting one (the first second of a run)
// does just that. While a watch lives, such a fatal error that comes once the program has been
// asked to end (`ending` says so, now or within a moment) runs `on_end` on the thread that logged
// it and ends the process with status 0, as the quit asked for; any other fatal error goes on to
// GLib's abort as before. One watch at a time.
class LaunchFailureWatch {
  public:
    LaunchFailureWatch(std::function<bool()> ending, std::function<void()> on_end);
    ~LaunchFailureWatch();
    LaunchFailureWatch(const LaunchFailureWatch&) = delete;
    LaunchFailureWatch& operator=(const LaunchFailureWatch&) = delete;

    // Called by the log handler only.
    void fatal_error(const char* domain, int level, const char* message) const;

  private:
    // Whether the program is ending, or is told to within a moment.
    bool ending_soon() const;

    std::function<bool()> ending_;
    std::function<void()> on_end_;
    unsigned handler_id_ = 0;
};

}  // namespace yelt::window::gtk
