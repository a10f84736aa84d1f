#pragma once

#include <future>
#include <optional>
#include <utility>

#include "window/runtime/runtime.hpp"
#include "window/runtime/task.hpp"

namespace yelt::test_support {

// Runs a command body to its end on the runtime. The body's frame (which holds a copy of the
// application handle) is destroyed before the result is handed over, so the test never outlives
// a worker's last reference to the application.
template <class T>
T run_to_end(window::Runtime& runtime, window::Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    runtime.spawn([](window::Task<T> body, std::promise<T> finished) -> window::Task<void> {
        std::optional<T> value;
        {
            window::Task<T> held = std::move(body);
            value.emplace(co_await held);
        }
        finished.set_value(std::move(*value));
    }(std::move(task), std::move(done)));
    return result.get();
}

}  // namespace yelt::test_support
