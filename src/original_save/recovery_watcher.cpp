/*
 * Keeps a background thread for each store that expires idle sessions at a fixed period. The weak
 * references are turned into strong ones only inside a round, so a sleeping watcher holds up
 * neither the store nor the application. A started thread is handed to its store's managed object,
 * which stops it.
 */
#include "original_save/recovery_watcher.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "common/try.hpp"
#include "original_save/recovery_event.hpp"

namespace yelt::original_save {

bool watch_round(const RecoveryWatch& watch, MonotonicTime now) {
    // Locals are destroyed in reverse order, so the lock taken below is released before the
    // references that keep its store alive.
    auto store = watch.store.lock();
    auto app = watch.app.lock();
    if (!store || !app) {
        return false;
    }
    auto locked = store->lock();
    if (!locked) {
        return true;
    }
    emit_recovery(*app, expire_idle_sessions(**locked, now));
    return true;
}

void watch_original_save_recovery(RecoveryWatch watch, std::chrono::milliseconds period,
                                  std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any sleeping;
    while (true) {
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up goes on waiting and the call
        // returns false after a timeout and a stop alike; the stop has to be asked for separately.
        // The mutex guards no data and exists only because the wait needs a lock.
        if (sleeping.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) {
            return;
        }
        lock.unlock();
        if (!watch_round(watch, MonotonicClock::now())) {
            return;
        }
    }
}

std::expected<std::jthread, std::string> start_recovery_watcher(RecoveryWatch watch,
                                                                std::chrono::milliseconds period) {
    try {
        return std::jthread([watch = std::move(watch), period](std::stop_token stop) {
            watch_original_save_recovery(watch, period, std::move(stop));
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("failed to spawn thread: ") + error.what());
    }
}

namespace {

template <class Saves>
std::expected<void, std::string> start_for(const window::AppHandle& app) {
    auto& saves = app.state<Saves>();
    auto started =
        YELT_TRY(start_recovery_watcher(RecoveryWatch{window::WeakAppHandle(app), saves.store}));
    saves.watcher.hold(std::move(started));
    return {};
}

}  // namespace

std::expected<void, std::string> start_recovery_watchers(const window::AppHandle& app) {
    // A failure here leaves the second watcher unstarted, while a failure of the second leaves
    // this one running.
    if (auto started = start_for<ExportSaves>(app); !started) {
        return started;
    }
    return start_for<OriginalSaves>(app);
}

}  // namespace yelt::original_save
