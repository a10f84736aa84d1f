#include "original_save/recovery_scan_at_start.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "original_save/recovery_directory.hpp"
#include "original_save/recovery_event.hpp"
#include "original_save/recovery_scan.hpp"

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
    auto scanned = recover_original_saves(**store, *cache / directory_name);
    if (!scanned) {
        return {scanned.error()};
    }
    return std::move(*scanned);
}

}  // namespace

void recover_saves_at_start(const window::AppHandle& app) {
    emit_recovery(app, scan_store<OriginalSaves>(app, original_recovery_directory_name));
    emit_recovery(app, scan_store<ExportSaves>(app, export_recovery_directory_name));
}

}  // namespace yelt::original_save
