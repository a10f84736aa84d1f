/*
 * Runs the program on a thread of its own, against a headless backend that the test's thread holds
 * too. The constructor fills in the start options, starts the thread and blocks until the backend
 * reports whether the program got ready. The exit status comes back through a promise, which
 * wait_for_exit() collects and the destructor falls back on.
 */
#include "support/headless_app.hpp"

#include "app/program_context.hpp"

namespace yelt::test_support {
namespace {

// Hands the program a backend that the test keeps owning, so the test can drive it before,
// during and after the program's life.
class SharedBackend : public window::Backend {
  public:
    explicit SharedBackend(std::shared_ptr<window::HeadlessBackend> backend)
        : backend_(std::move(backend)) {}
    std::expected<void, std::string> initialize(const window::Context& context,
                                                const std::vector<std::string>& schemes) override {
        return backend_->initialize(context, schemes);
    }
    int run(window::LoopHost& host) override { return backend_->run(host); }
    bool post(std::function<void()> task) override { return backend_->post(std::move(task)); }
    std::expected<std::shared_ptr<window::WindowImpl>, std::string> create_window(
        window::WindowSpec spec) override {
        return backend_->create_window(std::move(spec));
    }
    bool request_exit(std::optional<int> code) override { return backend_->request_exit(code); }
    bool emit_to_pages(std::string_view event, const Json& payload) override {
        return backend_->emit_to_pages(event, payload);
    }

  private:
    std::shared_ptr<window::HeadlessBackend> backend_;
};

}  // namespace

// home_ is declared before the other members, so it is set up before the thread starts and torn
// down after the thread has been joined.
HeadlessApp::HeadlessApp(Options options, std::shared_ptr<platform::SaveDialog> save_dialog)
    : backend_(std::make_shared<window::HeadlessBackend>()) {
    app::StartOptions start;
    start.make_backend = [backend = backend_]() -> std::unique_ptr<window::Backend> {
        return std::make_unique<SharedBackend>(backend);
    };
    start.build_context = options.build_context ? options.build_context : [id = options.bundle_id] {
        return app::build_program_context(id);
    };
    start.before_build = std::move(options.before_build);
    start.save_dialog = std::move(save_dialog);
    std::promise<int> finished;
    exit_code_ = finished.get_future();
    loop_ = std::thread(
        [start = std::move(start), finished = std::move(finished), backend = backend_]() mutable {
            int code = app::run_app_with(std::move(start));
            // Marked before the status is handed over, so whoever receives the status finds the
            // backend already ended.
            backend->mark_ended();
            finished.set_value(code);
        });
    started_ = backend_->wait_until_ready();
}

HeadlessApp::~HeadlessApp() {
    // No status yet means that nobody has joined the thread, and destroying a joinable std::thread
    // would terminate the test process.
    if (!exit_status_) {
        backend_->request_exit(0);
        wait_for_exit();
    }
}

int HeadlessApp::wait_for_exit() {
    // A future gives its value only once, so the status is kept for later calls and for the
    // destructor.
    if (!exit_status_) {
        exit_status_ = exit_code_.get();
        loop_.join();
    }
    return *exit_status_;
}

window::AppHandle HeadlessApp::handle() {
    return *window::app_of(backend_->host());
}

window::HeadlessBackend::CallResult HeadlessApp::invoke(const std::string& command, Json payload,
                                                        const std::string& window) {
    window::HeadlessBackend::Call call;
    call.window = window;
    call.command = command;
    call.payload = std::move(payload);
    return backend_->invoke_and_wait(std::move(call));
}

}  // namespace yelt::test_support
