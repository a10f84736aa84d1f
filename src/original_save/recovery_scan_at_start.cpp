/*
 * Runs the recovery scan of one store after the other and reports each result before the next scan
 * starts. Errors on the way become a one-element list, so reporting handles failures and scan
 * messages alike. The store's lock is a local of the scan function and is gone by the time
 * anything is sent.
 */
#include "original_save/recovery_scan_at_start.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "original_save/recovery_event.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/startup_recovery_report.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "window/path_resolver.hpp"

namespace yelt::original_save {
namespace {

template <class Saves>
std::vector<std::string> scan_store(const window::AppHandle& app, std::string_view directory_name) {
    auto cache = app.path().app_cache_dir();
    if (!cache) {
        return {cache.error()};
    }
    auto store = lock_save_store(app.state<Saves>());
    if (!store) {
        return {store.error()};
    }
    auto scanned = recover_original_saves(**store, recovery_directory_in(*cache, directory_name));
    if (!scanned) {
        return {scanned.error()};
    }
    return std::move(*scanned);
}

// Sends one store's outcome, and keeps it for the interface when no page listens yet.
void report(const window::AppHandle& app, std::vector<std::string> messages) {
    if (messages.empty()) {
        return;
    }
    // Sending comes before the check below because keeping the messages moves the list away.
    emit_recovery(app, messages);
    if (app.event_listeners().targets(recovery_event).empty()) {
        app.state<StartupRecoveryReport>().keep(std::move(messages));
    }
}

}  // namespace

void recover_saves_at_start(const window::AppHandle& app) {
    // A failed scan comes back as text, so it does not stop the second store from being scanned.
    report(app, scan_store<OriginalSaves>(app, original_recovery_directory_name));
    report(app, scan_store<ExportSaves>(app, export_recovery_directory_name));
}

}  // namespace yelt::original_save
