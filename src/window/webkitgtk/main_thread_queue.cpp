/*
 * Carries closures from any thread to the GTK main loop. Posting appends to a locked list, and the
 * first post after a drain schedules one idle source, which later takes the whole list and runs it
 * in order. Closing makes both posting and draining do nothing more.
 */
#include "window/webkitgtk/main_thread_queue.hpp"

#include <glib.h>

#include <utility>

namespace yelt::window::gtk {

bool MainThreadQueue::post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        tasks_.push_back(std::move(task));
        // The first post finds false and schedules a source; a second before the drain finds true
        // and adds none.
        wake = !std::exchange(wake_scheduled_, true);
    }
    if (wake) {
        // One idle source drains everything queued so far; the source holds the queue alive.
        auto keep = std::make_unique<std::shared_ptr<MainThreadQueue>>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::run_pending, keep.release(),
                        [](gpointer data) {
                            std::unique_ptr<std::shared_ptr<MainThreadQueue>> owned(
                                static_cast<std::shared_ptr<MainThreadQueue>*>(data));
                        });
    }
    return true;
}

int MainThreadQueue::run_pending(void* queue) {
    (*static_cast<std::shared_ptr<MainThreadQueue>*>(queue))->run_all();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::run_all() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // Taken under the lock but run outside it, so a task may itself post: its closure lands in
        // the emptied list and schedules a new source.
        batch.swap(tasks_);
        wake_scheduled_ = false;
    }
    for (auto& task : batch) {
        task();
    }
}

std::deque<std::function<void()>> MainThreadQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(tasks_, {});
}

bool MainThreadQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace yelt::window::gtk
