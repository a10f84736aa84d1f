/*
 * Both entry points take the store's lock, one waiting for it and one not, and pass the result to
 * a single helper that abandons the sessions and emits the outcome.
 */
#include "app/save_store_drain.hpp"

#include "original_save/recovery_event.hpp"

namespace yelt::app {
namespace {

using StoreLock = std::expected<Guarded<original_save::SaveStore>::Guard,
                                Guarded<original_save::SaveStore>::Poisoned>;

void drain_locked(const window::AppHandle& app, StoreLock& locked) {
    if (!locked) {
        return;
    }
    original_save::emit_recovery(app, original_save::abandon_all_sessions(**locked));
}

}  // namespace

void drain_save_store(const window::AppHandle& app, Guarded<original_save::SaveStore>& store) {
    auto locked = store.lock();
    drain_locked(app, locked);
}

void drain_save_store_without_waiting(const window::AppHandle& app,
                                      Guarded<original_save::SaveStore>& store) {
    // The outer result is empty when the lock was not free; the inner one can still be poisoned,
    // which drain_locked checks.
    if (auto locked = store.try_lock()) {
        drain_locked(app, *locked);
    }
}

}  // namespace yelt::app
