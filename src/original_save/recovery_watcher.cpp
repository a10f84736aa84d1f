#include "original_save/recovery_watcher.hpp"

#include <system_error>

#include "original_save/recovery_event.hpp"
#include "window/app_core.hpp"

namespace yelt::original_save {

bool watch_round(const RecoveryWatch& watch, MonotonicTime now) {
    auto store = watch.store.lock();
    auto core = watch.app.lock();
    if (!store || !core) {
        return false;
    }
    auto locked = store->lock();
    if (!locked) {
        return true;
    }
    emit_recovery(window::AppHandle(core), expire_idle_sessions(**locked, now));
    return true;
}

void watch_original_save_recovery(RecoveryWatch watch, std::chrono::milliseconds period) {
    do {
        std::this_thread::sleep_for(period);
    } while (watch_round(watch, MonotonicClock::now()));
}

std::expected<std::thread, std::string> start_recovery_watcher(RecoveryWatch watch,
                                                               std::chrono::milliseconds period) {
    try {
        return std::thread(watch_original_save_recovery, std::move(watch), period);
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("failed to spawn thread: ") + error.what());
    }
}

std::expected<void, std::string> start_recovery_watchers(const window::AppHandle& app) {
    for (const auto& store : {app.state<ExportSaves>().store, app.state<OriginalSaves>().store}) {
        auto started = start_recovery_watcher(RecoveryWatch{app.core(), store});
        if (!started) {
            return std::unexpected(started.error());
        }
        started->detach();
    }
    return {};
}

}  // namespace yelt::original_save
