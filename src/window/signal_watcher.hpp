#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace yelt::window {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `on_quit_signal`: that is how the desktop or a
// user asks a program to quit. The signals are blocked in the constructing thread (and in the
// threads it starts afterwards) and read from a signal descriptor on a thread of our own.
// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; threads started afterwards inherit the
// mask. Call it before a library starts threads of its own, or a quit signal may reach one of
// them and end the process with the default action instead of reaching the watcher.
void block_quit_signals();

class SignalWatcher {
  public:
    explicit SignalWatcher(std::function<void()> on_quit_signal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    int signal_fd_ = -1;
    int stop_fd_ = -1;
    int forward_read_fd_ = -1;
    int forward_write_fd_ = -1;
    struct sigaction previous_actions_[3] = {};
    std::thread thread_;
};

}  // namespace yelt::window
