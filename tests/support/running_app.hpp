#pragma once

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "window/app_builder.hpp"
#include "window/headless/headless_backend.hpp"

namespace yelt::window {

// Shows an answer in test failures as `ok <json>` or `error <json>`.
inline void PrintTo(const InvokeAnswer& answer, std::ostream* out) {
    *out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

}  // namespace yelt::window

namespace yelt::test_support {

// An application made from a test's own builder and context, running on the headless backend
// on a thread of its own. Its setup opens the listed windows (labels); the window layer's core
// plugins are added as program start adds them. The destructor ends the loop.
class RunningApp {
  public:
    struct Options {
        std::vector<std::string> windows = {"main"};
        // Built without an authority, the application does not start; a test that wants every
        // call through says so with allow_all_context() (support/allow_all_authority.hpp).
        window::Context context;
    };

    RunningApp(window::AppBuilder builder, Options options);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool started() const { return started_; }
    window::HeadlessBackend& backend() { return *backend_; }
    window::AppHandle handle() const { return app_->handle(); }
    // The thread the event loop runs on, which is the window thread.
    std::thread::id window_thread() const { return window_thread_; }

    window::HeadlessBackend::CallResult invoke(window::HeadlessBackend::Call call);
    window::HeadlessBackend::CallResult invoke(const std::string& command,
                                               Json payload = Json::object(),
                                               const std::string& window = "main");
    // Ends the loop and waits for it; returns its exit code.
    int stop();

  private:
    window::HeadlessBackend* backend_ = nullptr;
    std::unique_ptr<window::App> app_;
    std::thread loop_;
    std::future<int> exit_code_;
    std::thread::id window_thread_;
    bool started_ = false;
    bool stopped_ = false;
    int code_ = 0;
};

}  // namespace yelt::test_support
