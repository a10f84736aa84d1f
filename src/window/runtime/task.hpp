/*
 * Lets one coroutine await another without blocking a thread. Awaiting a Task records the awaiter
 * in the promise and switches into the body. When the body ends, its result or exception stays in
 * the promise and control switches back to the awaiter, which collects it in await_resume. The
 * Task owns the coroutine frame, promise included, so it must outlive the body and be awaited at
 * most once.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace yelt::window {

// A lazily started coroutine that produces a T. A Task is started by awaiting it from another
// coroutine, or by handing it to Runtime::spawn. Exceptions that leave the body are rethrown to
// the awaiter.
template <class T>
class Task;

namespace detail {

struct TaskPromiseBase {
    // Stays the no-op coroutine until an awaiter registers, so the final suspend has a valid
    // handle to resume.
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    // Suspends the finished body instead of letting the frame free itself, because the awaiter
    // still reads the promise. Returning a handle from await_suspend transfers control directly,
    // so a long chain of finishing tasks does not grow the stack.
    auto final_suspend() noexcept {
        struct Resume {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) noexcept {
                (void)self;
                return next;
            }
            void await_resume() noexcept {}
            std::coroutine_handle<> next;
        };
        return Resume{continuation};
    }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

template <class T>
class Task {
  public:
    struct promise_type : detail::TaskPromiseBase {
        std::optional<T> value;
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        template <class U>
        void return_value(U&& result) {
            value.emplace(std::forward<U>(result));
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        // Stored before the switch, since the body may run to its end at once and final_suspend
        // then reads it.
        handle_.promise().continuation = awaiter;
        return handle_;
    }
    T await_resume() {
        auto& promise = handle_.promise();
        // Checked first: a body that threw left the value empty, and dereferencing that would be
        // undefined.
        if (promise.error) {
            std::rethrow_exception(promise.error);
        }
        return std::move(*promise.value);
    }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = nullptr;
        }
    }
    std::coroutine_handle<promise_type> handle_;
};

template <>
class Task<void> {
  public:
    struct promise_type : detail::TaskPromiseBase {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        void return_void() {}
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        handle_.promise().continuation = awaiter;
        return handle_;
    }
    void await_resume() {
        if (handle_.promise().error) {
            std::rethrow_exception(handle_.promise().error);
        }
    }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_) {
            // Frees the promise with the frame, so a moved-from Task must hold a null handle to
            // free nothing.
            handle_.destroy();
            handle_ = nullptr;
        }
    }
    std::coroutine_handle<promise_type> handle_;
};

}  // namespace yelt::window
