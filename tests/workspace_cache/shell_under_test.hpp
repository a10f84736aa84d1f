#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "support/headless_app.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::test_support {

// The program on the headless backend, with its directories in a private temporary home, for
// calling the workspace cache and export commands through its dispatch.
class ShellUnderTest {
  public:
    explicit ShellUnderTest(std::string bundle_id = "io.yelt.desktop")
        : bundle_id_(bundle_id), app_(options_for(std::move(bundle_id))) {
        handle_.emplace(app_.handle());
    }
    ~ShellUnderTest() {
        app_.backend().request_exit(0);
        app_.wait_for_exit();
        // A finished job may still be dropping its copy of the handle on a pool thread; the
        // application must not end on one of its own threads.
        while (handle_->core().use_count() > 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        handle_.reset();
    }
    ShellUnderTest(const ShellUnderTest&) = delete;
    ShellUnderTest& operator=(const ShellUnderTest&) = delete;

    // Calls a command through the program's dispatch as the page of window "main" would, and
    // waits for its answer.
    window::InvokeAnswer call(const std::string& command, const Json& payload = Json::object()) {
        window::HeadlessBackend::Call call;
        call.command = command;
        call.payload_text = payload.dump();
        auto answer = app_.backend().invoke_and_wait(std::move(call));
        return answer.value_or(window::InvokeAnswer{false, Json("no answer")});
    }

    // The same with the payload's JSON text as it stands, for payloads too large to build as a
    // JSON value.
    window::InvokeAnswer call_with_text(const std::string& command, std::string payload_text) {
        window::HeadlessBackend::Call call;
        call.command = command;
        call.payload_text = std::move(payload_text);
        auto answer = app_.backend().invoke_and_wait(std::move(call));
        return answer.value_or(window::InvokeAnswer{false, Json("no answer")});
    }

    workspace_cache::WorkspaceLock& lock() {
        return handle_->state<workspace_cache::WorkspaceLock>();
    }
    std::filesystem::path data_dir() const { return app_.home().data_home() / bundle_id_; }
    std::filesystem::path member_dir() const { return data_dir() / "member-workspaces"; }
    std::filesystem::path export_dir() const {
        return app_.home().home() / "Downloads" / "Yelt exports";
    }
    const std::filesystem::path& home() const { return app_.home().home(); }
    const window::AppHandle& app() const { return *handle_; }

  private:
    static HeadlessApp::Options options_for(std::string bundle_id) {
        HeadlessApp::Options options;
        options.bundle_id = std::move(bundle_id);
        return options;
    }

    std::string bundle_id_;
    HeadlessApp app_;
    std::optional<window::AppHandle> handle_;
};

}  // namespace yelt::test_support

namespace yelt::window {
inline void PrintTo(const InvokeAnswer& answer, std::ostream* out) {
    *out << (answer.ok ? "ok " : "error ") << answer.value.dump().substr(0, 300);
}
}  // namespace yelt::window
