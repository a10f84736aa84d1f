/*
 * Runs queued jobs on threads that use the pool's own members, so the destructor must join them
 * before those members go. submit fills the queue and work empties it. The mutex guards the queue
 * and the idle count, but is not held while a job runs.
 */
#include "window/thread_pool.hpp"

#include <pthread.h>

namespace yelt::window {

// A limit of 0 becomes 1, because submit would otherwise never start a thread and its jobs would
// stay queued.
ThreadPool::ThreadPool(std::size_t max_threads, std::string thread_name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), thread_name_(std::move(thread_name)) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < max_threads_ && !stopping_) {
            threads_.emplace_back([this] { work(); });
            return;
        }
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    // Thread names are limited to 15 bytes by the kernel.
    pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) {
                return;
            }
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

}  // namespace yelt::window
