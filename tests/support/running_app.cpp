/*
 * Builds an application on a headless backend, runs its event loop on a separate thread and blocks
 * the constructor until the backend reports whether it is ready. The setup callback opens the
 * requested windows and passes its thread id back through a promise. Calls then go through the
 * backend, and stop() requests the exit, collects the exit code and joins the thread.
 */
#include "support/running_app.hpp"

#include <cstdio>

#include "window/plugins/core_plugins.hpp"
#include "window/window.hpp"

namespace yelt::test_support {

RunningApp::RunningApp(window::AppBuilder builder, Options options) {
    auto backend = std::make_unique<window::HeadlessBackend>();
    // Kept as a raw pointer because ownership moves into the application below.
    backend_ = backend.get();
    // A promise cannot be copied; sharing it lets the setup lambda be copied.
    auto thread_id = std::make_shared<std::promise<std::thread::id>>();
    auto seen_thread = thread_id->get_future();
    builder.setup([labels = options.windows,
                   thread_id](const window::AppHandle& app) -> std::expected<void, std::string> {
        thread_id->set_value(std::this_thread::get_id());
        for (const auto& label : labels) {
            window::WindowConfig config;
            config.label = label;
            auto opened = window::WindowBuilder::from_config(app, config);
            if (!opened) {
                return std::unexpected(opened.error());
            }
            if (auto made = opened->build(); !made) {
                return std::unexpected(made.error());
            }
        }
        return {};
    });
    auto app = std::move(builder).build(std::move(options.context), std::move(backend));
    if (!app) {
        std::fprintf(stderr, "the test application was not built: %s\n", app.error().c_str());
        // Leaves started_ false and loop_ without a thread, so stop() has nothing to join and
        // returns 0.
        return;
    }
    app_ = std::make_unique<window::App>(std::move(*app));
    for (auto& plugin : window::core_plugins()) {
        (void)app_->handle().add_plugin(std::move(plugin));
    }
    std::packaged_task<int()> run([this] { return app_->run({}); });
    exit_code_ = run.get_future();
    loop_ = std::thread(std::move(run));
    started_ = backend_->wait_until_ready();
    if (started_) {
        // Read only after a successful start: `thread_id` here keeps the promise alive, so get()
        // would wait forever if setup had never run.
        window_thread_ = seen_thread.get();
    }
}

RunningApp::~RunningApp() {
    stop();
}

int RunningApp::stop() {
    // The future yields its value once, so later calls, including the destructor's, return the
    // stored code_.
    if (!stopped_ && loop_.joinable()) {
        backend_->request_exit(0);
        code_ = exit_code_.get();
        loop_.join();
        stopped_ = true;
    }
    return code_;
}

window::HeadlessBackend::CallResult RunningApp::invoke(window::HeadlessBackend::Call call) {
    return backend_->invoke_and_wait(std::move(call));
}

window::HeadlessBackend::CallResult RunningApp::invoke(const std::string& command, Json payload,
                                                       const std::string& window) {
    window::HeadlessBackend::Call call;
    call.window = window;
    call.command = command;
    call.payload = std::move(payload);
    return invoke(std::move(call));
}

}  // namespace yelt::test_support
