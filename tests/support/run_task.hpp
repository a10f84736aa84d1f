#pragma once

#include <future>
#include <utility>

#include "window/runtime/runtime.hpp"
#include "window/runtime/task.hpp"

namespace yelt::test_support {

// Starts `task` on `runtime` and hands back its result when it ends.
template <class T>
std::future<T> start_task(window::Runtime& runtime, window::Task<T> task) {
    std::promise<T> done;
    std::future<T> result = done.get_future();
    runtime.spawn([](window::Task<T> body, std::promise<T> finished) -> window::Task<void> {
        finished.set_value(co_await std::move(body));
    }(std::move(task), std::move(done)));
    return result;
}

template <class T>
T run_task(window::Runtime& runtime, window::Task<T> task) {
    return start_task(runtime, std::move(task)).get();
}

}  // namespace yelt::test_support
