#include "app/setup_app.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "account_storage/credential_namespace.hpp"
#include "app/window_guards.hpp"
#include "common/try.hpp"
#include "config/editions.hpp"
#include "original_save/recovery_scan_at_start.hpp"
#include "original_save/recovery_watcher.hpp"
#include "updater/updater_plugin.hpp"
#include "window/app_config.hpp"
#include "window/window.hpp"

namespace yelt::app {
namespace {

// Opens the first configured entry labelled "main" that is left for the program to create,
// with its two guards; no such entry opens nothing.
std::expected<void, std::string> open_main_window(const window::AppHandle& app, bool sandbox) {
    const auto& windows = app.config().windows;
    auto main = std::find_if(windows.begin(), windows.end(), [](const window::WindowConfig& entry) {
        return entry.label == window::main_window_label && !entry.create;
    });
    if (main == windows.end()) {
        return {};
    }
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto builder = YELT_TRY(window::WindowBuilder::from_config(app, *main));
    builder.on_navigation(
        [sandbox](const url::Url& target) { return allow_navigation(sandbox, target); });
    // The hook lives as long as the main window, which the application owns: a weak reference
    // to the application keeps the two from owning each other.
    builder.on_new_window([weak = window::WeakAppHandle(app), counter, sandbox](
                              const url::Url& target, const window::NewWindowFeatures& features) {
        auto live = weak.lock();
        if (!live) {
            return window::NewWindowResponse(window::NewWindowDeny{});
        }
        return handle_new_window_request(*live, counter, sandbox, target, features);
    });
    YELT_TRY(builder.build());
    return {};
}

}  // namespace

std::expected<void, std::string> setup_app(const window::AppHandle& app) {
    const std::string& bundle_id = app.config().identifier;
    const bool sandbox = config::is_sandbox(bundle_id);
    YELT_TRY(open_main_window(app, sandbox));
    if (!sandbox) {
        YELT_TRY(account_storage::credential_namespace(bundle_id));
    }
    // The updater runs in the production edition only, and only when it is configured.
    if (config::is_production(bundle_id)) {
        auto entry = app.config().plugins.find("updater");
        if (entry != app.config().plugins.end() && entry->is_object()) {
            YELT_TRY(app.add_plugin(updater::updater_plugin()));
        }
    }
    // What an earlier run left in the save stores' recovery directories; never fails setup.
    original_save::recover_saves_at_start(app);
    return original_save::start_recovery_watchers(app);
}

}  // namespace yelt::app
