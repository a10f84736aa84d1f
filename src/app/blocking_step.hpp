#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "window/runtime/runtime.hpp"
#include "window/runtime/task.hpp"

namespace yelt::app {

// Runs `job` (which returns std::expected<T, E>) on the blocking pool and gives its result to
// the awaiting task; when the job gives none (it threw, or was dropped before it ran), the
// result is `on_failure` as the error, the text a command gives when its blocking work failed.
// As with Runtime::blocking, name the step before awaiting it (GCC 12 destroys temporaries of a
// co_await operand twice): `auto step = blocking_step(runtime, job, text); auto r = co_await step;`
template <class Job, class Error>
window::Task<std::invoke_result_t<Job&>> blocking_step(window::Runtime& runtime, Job job,
                                                       Error on_failure) {
    auto outcome = co_await runtime.blocking(job);
    if (!outcome) {
        co_return std::unexpected(std::move(on_failure));
    }
    co_return std::move(*outcome);
}

}  // namespace yelt::app
