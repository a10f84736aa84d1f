#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace yelt::window::gtk {

// Closures queued for the GTK main loop from any thread. The queue outlives the backend for as
// long as an answer channel holds it, so a late answer finds a closed queue instead of a dangling
// backend.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
  public:
    // False once the queue is closed: the closure is not kept.
    bool post(std::function<void()> task);
    // Refuses further closures and hands back those that never ran, for the caller to destroy
    // outside the lock.
    std::deque<std::function<void()>> close();
    bool closed() const;

  private:
    static int run_pending(void* queue);
    void run_all();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wake_scheduled_ = false;
    bool closed_ = false;
};

}  // namespace yelt::window::gtk
