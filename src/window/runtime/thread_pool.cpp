/*
 * Runs jobs from a queue that the pool and its threads own jointly. submit adds a job, then starts
 * a thread or wakes a waiting one. Each thread loops in work, taking the front job, and leaves
 * once stopping is set and the queue is empty. The mutex is released while a job runs, so a job
 * can submit more.
 */
#include "window/runtime/thread_pool.hpp"

#include <pthread.h>

namespace yelt::window {

ThreadPool::ThreadPool(std::size_t max_threads, std::string thread_name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), thread_name_(std::move(thread_name)) {}

ThreadPool::~ThreadPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        // Moved out under the lock so that the joins below run without it; the workers need it to
        // finish.
        threads.swap(threads_);
    }
    queue_->wake.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        if (queue_->idle == 0 && threads_.size() < max_threads_ && !queue_->stopping) {
            // The thread gets its own copies: it may outlive the pool (see the class comment).
            threads_.emplace_back([queue = queue_, name = thread_name_] { work(queue, name); });
            return;
        }
    }
    queue_->wake.notify_one();
}

void ThreadPool::work(const std::shared_ptr<Queue>& queue, const std::string& thread_name) {
    // Thread names are limited to 15 bytes by the kernel.
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
    std::unique_lock lock(queue->mutex);
    for (;;) {
        if (queue->jobs.empty()) {
            if (queue->stopping) {
                return;
            }
            ++queue->idle;
            queue->wake.wait(lock, [&queue] { return queue->stopping || !queue->jobs.empty(); });
            --queue->idle;
            continue;
        }
        auto job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();
        job();
        // Destroys the job's captures before relocking: one of them may own the pool, whose
        // destructor takes this same mutex.
        job = nullptr;
        lock.lock();
    }
}

}  // namespace yelt::window
