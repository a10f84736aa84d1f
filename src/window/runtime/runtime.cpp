#include "window/runtime/runtime.hpp"

namespace yelt::window {
namespace {

// A self-destroying coroutine that owns a spawned task until the task ends.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

Detached run_detached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A task that fails has already released what it owned; nothing waits for it.
    }
}

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, std::size_t vault_threads)
    : workers_(workers, "yelt-worker"),
      blocking_(blocking_threads, "yelt-blocking"),
      vault_(vault_threads, "yelt-vault") {}

void Runtime::spawn(Task<void> task) {
    auto shared = std::make_shared<Task<void>>(std::move(task));
    workers_.submit([shared] { run_detached(std::move(*shared)); });
}

}  // namespace yelt::window
