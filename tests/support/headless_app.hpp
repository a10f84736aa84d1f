#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/run_app.hpp"
#include "platform/save_dialog.hpp"
#include "support/private_home.hpp"
#include "window/app_handle.hpp"
#include "window/headless/headless_backend.hpp"

namespace yelt::test_support {

// The whole program, started as the real one starts (run_app_with) but on the headless
// backend, with private XDG directories. The destructor ends it.
class HeadlessApp {
  public:
    struct Options {
        std::string bundle_id = "io.yelt.desktop";
        // Replaces the compiled context builder when set.
        std::function<std::expected<window::Context, std::string>()> build_context;
        std::function<void(const window::AppBuilder&)> before_build;
    };

    HeadlessApp() : HeadlessApp(Options{}) {}
    // `save_dialog` answers the begin-save commands; without one the program has the GTK dialog,
    // which cannot open without a display.
    explicit HeadlessApp(Options options, std::shared_ptr<platform::SaveDialog> save_dialog = {});
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    window::HeadlessBackend& backend() { return *backend_; }
    // True when setup ran and the loop is running.
    bool started() const { return started_; }
    // Waits for the program to end and returns its exit status.
    int wait_for_exit();
    // The running application, for looking at its state.
    window::AppHandle handle();

    window::HeadlessBackend::CallResult invoke(const std::string& command,
                                               Json payload = Json::object(),
                                               const std::string& window = "main");

    const PrivateHome& home() const { return home_; }

  private:
    PrivateHome home_;
    std::shared_ptr<window::HeadlessBackend> backend_;
    std::thread loop_;
    std::future<int> exit_code_;
    std::optional<int> exit_status_;
    bool started_ = false;
};

// The options of the qualification edition, which has no updater: for tests of what every
// edition does alike, and of commands that must reach no plugin whatever setup registers.
inline HeadlessApp::Options qualification() {
    HeadlessApp::Options options;
    options.bundle_id = "io.yelt.desktop.qualification";
    return options;
}

}  // namespace yelt::test_support
