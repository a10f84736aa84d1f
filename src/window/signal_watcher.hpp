#pragma once

#include <functional>
#include <thread>

namespace yelt::window {

// SIGTERM, SIGINT and SIGHUP are how the desktop or a user asks a program to quit. They are
// caught, never blocked: one handler, installed for the whole process, writes the signal's number
// into a pipe that the watcher below reads. Whichever thread the kernel hands a signal to runs the
// handler, so the threads that libraries start before `main` (JavaScriptCore starts one when it is
// loaded) need nothing of their own. No thread blocks the signals and a caught signal returns to
// its default action when a process executes a new program, so the processes the program starts
// (WebKit's, the browser, any helper) begin with the quit signals as the system gives them.

// Installs the handler (once; later calls only repeat the unblocking) and unblocks the three
// signals in the calling thread, in case the program was started with them blocked. Call it
// first in `main`: a signal that arrives before a watcher exists waits in the pipe and reaches
// the first watcher.
void catch_quit_signals();

// Calls `on_quit_signal`, on a thread of its own, once for each quit signal caught. Runs
// `catch_quit_signals` itself, for a program that did not. One watcher at a time.
class SignalWatcher {
  public:
    explicit SignalWatcher(std::function<void()> on_quit_signal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace yelt::window
