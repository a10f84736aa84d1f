#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "window/runtime/task.hpp"
#include "window/runtime/thread_pool.hpp"

namespace yelt::window {

// Why a blocking job gave no result to the task that awaited it.
enum class JobFailure {
    Panicked,  // the job ended with an exception
    Dropped,   // the job was discarded before it produced a result
};

// The asynchronous runtime of the commands: tasks run on worker threads, and blocking work runs
// on a separate pool so that a task waiting for it does not hold a worker. Work that needs the
// credential vault has a lane of its own beside that pool: a keyring that stops answering holds
// the vault's callers (for minutes, when its unlock prompt waits for the member) but never the
// threads that files, dialogs and the network need.
class Runtime {
  public:
    Runtime(std::size_t workers, std::size_t blocking_threads, std::size_t vault_threads = 1);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the task on a worker; it runs to its end on its own. An exception that leaves the
    // task is swallowed: whatever the task owns (such as an answer channel) is released.
    void spawn(Task<void> task);

    // Awaitable: runs `job` on the blocking pool and resumes the awaiting task on a worker with
    // the job's result, or with the reason it has none. The job is moved out of `job`.
    //
    // It takes an lvalue on purpose: GCC 12 miscompiles temporaries that have destructors inside
    // a co_await operand (a capturing lambda written in place is destroyed twice), so callers
    // name the job first: `auto job = [...] {...}; auto result = co_await runtime.blocking(job);`
    template <class F>
    auto blocking(F& job);

    // Awaitable like blocking(), for a job that reaches the credential vault (with whatever
    // files, locks and network that job needs around it): it runs in the vault's lane.
    template <class F>
    auto vault_work(F& job);

    ThreadPool& workers() { return workers_; }
    ThreadPool& blocking_pool() { return blocking_; }
    ThreadPool& vault_lane() { return vault_; }

  private:
    // Destroyed last: the blocking pool and the vault's lane resume tasks on the workers while
    // draining.
    ThreadPool workers_;
    ThreadPool blocking_;
    ThreadPool vault_;
};

namespace detail {

template <class R>
struct BlockingState {
    std::optional<std::expected<R, JobFailure>> outcome;
};

template <>
struct BlockingState<void> {
    std::optional<std::expected<void, JobFailure>> outcome;
};

template <class F>
class BlockingAwaiter {
  public:
    using Result = std::invoke_result_t<F&>;

    BlockingAwaiter(Runtime& runtime, ThreadPool& lane, F job)
        : runtime_(runtime), lane_(lane), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiter) {
        auto state = state_;
        // The job owns a resumer: if the job is discarded without running, the resumer still
        // wakes the task with JobFailure::Dropped.
        auto resumer =
            std::shared_ptr<void>(nullptr, [state, awaiter, &workers = runtime_.workers()](void*) {
                if (!state->outcome) {
                    state->outcome.emplace(std::unexpected(JobFailure::Dropped));
                }
                workers.submit([awaiter] { awaiter.resume(); });
            });
        lane_.submit([state, resumer = std::move(resumer), job = std::move(job_)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    state->outcome.emplace();
                } else {
                    state->outcome.emplace(job());
                }
            } catch (...) {
                state->outcome.emplace(std::unexpected(JobFailure::Panicked));
            }
            resumer.reset();
        });
    }

    std::expected<Result, JobFailure> await_resume() { return std::move(*state_->outcome); }

  private:
    Runtime& runtime_;
    ThreadPool& lane_;
    F job_;
    std::shared_ptr<BlockingState<Result>> state_ = std::make_shared<BlockingState<Result>>();
};

}  // namespace detail

template <class F>
auto Runtime::blocking(F& job) {
    return detail::BlockingAwaiter<F>(*this, blocking_, std::move(job));
}

template <class F>
auto Runtime::vault_work(F& job) {
    return detail::BlockingAwaiter<F>(*this, vault_, std::move(job));
}

}  // namespace yelt::window
