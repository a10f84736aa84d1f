#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <future>
#include <thread>

#include "window/signal_watcher.hpp"

namespace yelt::window {
namespace {

// A library may start threads before the program blocks the quit signals (JavaScriptCore does,
// when it is loaded). A quit signal that reaches such a thread must still reach the watcher
// instead of ending the process.
TEST(SignalWatcher, QuitSignalOnAThreadThatDoesNotBlockItReachesTheWatcher) {
    std::promise<void> release;
    std::thread unblocked([done = release.get_future()]() mutable {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        done.wait();
    });

    std::promise<void> quit;
    auto quit_seen = quit.get_future();
    {
        std::once_flag once;
        SignalWatcher watcher([&] { std::call_once(once, [&] { quit.set_value(); }); });
        pthread_kill(unblocked.native_handle(), SIGTERM);
        quit_seen.wait();
    }
    release.set_value();
    unblocked.join();
}

}  // namespace
}  // namespace yelt::window
