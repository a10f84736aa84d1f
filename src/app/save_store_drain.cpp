#include "app/save_store_drain.hpp"

#include "original_save/recovery_event.hpp"

namespace yelt::app {

void drain_save_store(const window::AppHandle& app, Guarded<original_save::SaveStore>& store) {
    auto locked = store.lock();
    if (!locked) {
        return;
    }
    original_save::emit_recovery(app, original_save::abandon_all_sessions(**locked));
}

}  // namespace yelt::app
