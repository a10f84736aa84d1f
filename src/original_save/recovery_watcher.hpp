#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "original_save/store/save_store.hpp"
#include "window/app_handle.hpp"

namespace yelt::original_save {

// How often a watcher expires the idle sessions of its store.
inline constexpr std::chrono::milliseconds recovery_watch_period{5000};

// What a watcher holds: the application and its store, both weakly, so that it keeps neither
// alive; a running application owns its stores, and a watcher that held the application would
// keep its own store alive for ever.
struct RecoveryWatch {
    window::WeakAppHandle app;
    WeakSaveStore store;
};

// One round of a watcher at `now`: expires the store's idle sessions and sends their messages as
// one recovery event while holding the lock; a poisoned store is skipped. False once the store
// or the application is gone, which ends the watcher.
bool watch_round(const RecoveryWatch& watch, MonotonicTime now);

// The body of a watcher thread: sleeps `period`, runs a round, and so on until a round finds the
// store gone or a stop is requested (which also cuts the sleep short).
void watch_original_save_recovery(RecoveryWatch watch, std::chrono::milliseconds period,
                                  std::stop_token stop);

// Starts a watcher thread; destroying the thread stops it.
std::expected<std::jthread, std::string> start_recovery_watcher(
    RecoveryWatch watch, std::chrono::milliseconds period = recovery_watch_period);

// Starts the watchers of ExportSaves and then OriginalSaves, each held by its store's managed
// object. The text of a thread that could not start is "failed to spawn thread: " and the
// system's reason.
std::expected<void, std::string> start_recovery_watchers(const window::AppHandle& app);

}  // namespace yelt::original_save
