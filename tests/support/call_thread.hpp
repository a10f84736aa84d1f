#pragma once

#include <future>

#include "window/app_handle.hpp"

namespace yelt::test_support {

// Waits until the application's call thread has run everything handed to it so far: the at-once
// calls, and the work the window hooks handed it (the clean-up of the save sessions a page load or
// a closed window ended). The call thread runs in order, so a job handed to it now runs last.
inline void wait_for_call_thread(const window::AppHandle& app) {
    std::promise<void> done;
    auto finished = done.get_future();
    app.run_on_call_thread([&done] { done.set_value(); });
    finished.wait();
}

}  // namespace yelt::test_support
