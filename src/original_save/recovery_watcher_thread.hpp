#pragma once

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

    // Takes over a started thread; one that was held before is stopped and joined first.
    void hold(std::jthread thread) {
        RecoveryWatcherThread previous;
        previous.thread_ = std::exchange(thread_, std::move(thread));
    }

  private:
    std::jthread thread_;
};

}  // namespace yelt::original_save
