#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yelt::window {

// A pool of threads that runs queued jobs in order of arrival. Threads are started on demand,
// up to `max_threads`, whenever a job arrives and no thread is idle. Destroying the pool runs
// every job still queued and then joins the threads.
//
// A job may destroy the pool it runs on (a task that drops the last handle of the application
// that owns the runtime). A thread cannot join itself, so that one thread is let go instead: it
// shares the queue with the pool, finishes the queue's remaining jobs and ends on its own.
class ThreadPool {
  public:
    ThreadPool(std::size_t max_threads, std::string thread_name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void work(const std::shared_ptr<Queue>& queue, const std::string& thread_name);

    const std::size_t max_threads_;
    const std::string thread_name_;
    const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;  // guarded by queue_->mutex
};

}  // namespace yelt::window
