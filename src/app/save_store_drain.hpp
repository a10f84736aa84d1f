#pragma once

#include "common/guarded.hpp"
#include "original_save/save_store.hpp"
#include "window/app_handle.hpp"

namespace yelt::app {

// Abandons every session of the store and sends the messages that produced as one recovery
// event, while still holding the store's lock. A poisoned store is left untouched, without a
// message.
void drain_save_store(const window::AppHandle& app, Guarded<original_save::SaveStore>& store);

}  // namespace yelt::app
