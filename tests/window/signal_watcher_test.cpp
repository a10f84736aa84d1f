#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/quit_signal_state.hpp"
#include "window/signal_watcher.hpp"

namespace yelt::window {
namespace {

// A watcher that fulfils a promise on its first quit signal.
struct FirstQuit {
    std::promise<void> quit;
    std::future<void> seen = quit.get_future();
    std::once_flag once;
    void operator()() {
        std::call_once(once, [this] { quit.set_value(); });
    }
};

// A library may start threads before the program's main (JavaScriptCore does, when it is
// loaded), and the kernel may hand a quit signal to any thread: wherever it lands, it must reach
// the watcher instead of ending the process.
TEST(SignalWatcher, QuitSignalReachesTheWatcherWhicheverThreadTakesIt) {
    std::promise<void> release;
    std::thread other([done = release.get_future()]() mutable { done.wait(); });
    for (bool on_other_thread : {true, false}) {
        FirstQuit first;
        {
            SignalWatcher watcher([&] { first(); });
            pthread_kill(on_other_thread ? other.native_handle() : pthread_self(), SIGTERM);
            EXPECT_EQ(first.seen.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << (on_other_thread ? "on another thread" : "on the watcher's owner");
        }
    }
    release.set_value();
    other.join();
}

// A quit signal that comes while the program starts, before the window layer watches, is kept
// for the watcher rather than taking its default action or being lost.
TEST(SignalWatcher, QuitSignalBeforeTheWatcherExistsReachesItLater) {
    catch_quit_signals();
    ASSERT_EQ(raise(SIGHUP), 0);
    FirstQuit first;
    SignalWatcher watcher([&] { first(); });
    EXPECT_EQ(first.seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// What the program starts (WebKit's processes, the browser, helpers) must be able to end on a
// quit signal of its own: none of the three may be blocked or ignored in it, whether it is
// started from the thread that set the watcher up or from one started afterwards, and also
// when the program itself was started with them blocked.
TEST(SignalWatcher, ProgramsStartedAfterwardsGetTheQuitSignalsUnblockedAndNotIgnored) {
    std::promise<test_support::ChildSignals> from_thread_started_blocked;
    std::thread started_blocked([&] {
        test_support::block_quit_signals_in_this_thread();
        catch_quit_signals();
        SignalWatcher watcher([] {});
        from_thread_started_blocked.set_value(test_support::signals_of_a_started_program());
    });
    started_blocked.join();
    const test_support::ChildSignals first = from_thread_started_blocked.get_future().get();

    SignalWatcher watcher([] {});
    std::promise<test_support::ChildSignals> from_later_thread;
    std::thread later(
        [&] { from_later_thread.set_value(test_support::signals_of_a_started_program()); });
    later.join();
    const test_support::ChildSignals second = from_later_thread.get_future().get();

    for (const test_support::ChildSignals& seen : {first, second}) {
        EXPECT_EQ(seen.blocked & test_support::quit_signal_bits, 0U) << std::hex << seen.blocked;
        EXPECT_EQ(seen.ignored & test_support::quit_signal_bits, 0U) << std::hex << seen.ignored;
    }
}

}  // namespace
}  // namespace yelt::window
