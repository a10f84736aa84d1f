#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace yelt::original_save {

// The thread of a store's recovery watcher, owned by the store's managed object: when that
// object goes away (the application ends), the thread is asked to stop and joined, so no watcher
// outlives its application. Should the last owner of the application be the watcher itself, the
// thread is let go instead; it then sees the stop request and ends on its own.
class RecoveryWatcherThread {
  public:
    RecoveryWatcherThread() = default;
    ~RecoveryWatcherThread() {
        if (!thread_.joinable()) {
            return;
        }
        thread_.request_stop();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    RecoveryWatcherThread(const RecoveryWatcherThread&) = delete;
    RecoveryWatcherThread& operator=(const RecoveryWatcherThread&) = delete;

    bool running() const { return thread_.joinable(); }
    // When the thread now held was handed over; the watchers of a run start in a fixed order.
    std::chrono::steady_clock::time_point held_since() const { return held_since_; }

    // Takes over a started thread; one that was held before is stopped and joined first.
    void hold(std::jthread thread) {
        RecoveryWatcherThread previous;
        previous.thread_ = std::exchange(thread_, std::move(thread));
        held_since_ = std::chrono::steady_clock::now();
    }

  private:
    std::jthread thread_;
    std::chrono::steady_clock::time_point held_since_{};
};

}  // namespace yelt::original_save
