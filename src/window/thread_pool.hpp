#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yelt::window {

// A pool of threads that runs queued jobs in order of arrival. Threads are started on demand,
// up to `max_threads`, whenever a job arrives and no thread is idle. Destroying the pool runs
// every job still queued and then joins the threads.
class ThreadPool {
  public:
    ThreadPool(std::size_t max_threads, std::string thread_name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);

  private:
    void work();

    const std::size_t max_threads_;
    const std::string thread_name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace yelt::window
