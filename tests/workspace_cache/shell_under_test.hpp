#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "exports/export_file.hpp"
#include "support/headless_app.hpp"
#include "workspace_cache/workspace_commands.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::test_support {

// The program on the headless backend, with its directories in a private temporary home, for
// calling the workspace cache and export commands.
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

    // Calls a command as the page of window "main" would, and waits for its answer.
    window::InvokeAnswer call(const std::string& command, const Json& payload = Json::object()) {
        return dispatch(command, payload);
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

    template <class T>
    static window::InvokeAnswer answer_of(const std::expected<T, std::string>& result) {
        if (!result) {
            return {false, Json(result.error())};
        }
        if constexpr (std::is_void_v<T>) {
            return {true, Json(nullptr)};
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return {true, *result ? Json(**result) : Json(nullptr)};
        } else {
            return {true, Json(*result)};
        }
    }

    static std::optional<std::string> optional_text(const Json& payload, const char* key) {
        if (!payload.contains(key) || payload[key].is_null()) {
            return std::nullopt;
        }
        return payload[key].get<std::string>();
    }

    template <class T>
    window::InvokeAnswer run_task(window::Task<std::expected<T, std::string>> task) {
        std::promise<window::InvokeAnswer> answer;
        auto done = answer.get_future();
        handle_->runtime().spawn([](window::Task<std::expected<T, std::string>> inner,
                                    std::promise<window::InvokeAnswer>& out) -> window::Task<void> {
            auto result = co_await inner;
            out.set_value(answer_of(result));
        }(std::move(task), answer));
        return done.get();
    }

    window::InvokeAnswer dispatch(const std::string& command, const Json& payload) {
        const auto& app = *handle_;
        if (command == "load_workspace") {
            return run_task(workspace_cache::load_workspace(app, optional_text(payload, "scope")));
        }
        if (command == "save_workspace") {
            return run_task(workspace_cache::save_workspace(
                app, payload.at("data").get<std::string>(), optional_text(payload, "scope")));
        }
        if (command == "purge_workspaces") {
            return answer_of(workspace_cache::purge_workspaces(app, lock()));
        }
        if (command == "export_text") {
            return answer_of(exports::export_text(app, payload.at("name").get<std::string>(),
                                                  payload.at("content").get<std::string>()));
        }
        if (command == "export_binary") {
            return answer_of(
                exports::export_binary(app, payload.at("name").get<std::string>(),
                                       payload.at("bytes").get<std::vector<std::uint8_t>>()));
        }
        return {false, Json("Command " + command + " not found")};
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
