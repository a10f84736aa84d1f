#pragma once

#include "common/guarded.hpp"
#include "original_save/store/save_store.hpp"
#include "window/app_handle.hpp"

namespace yelt::app {

// Abandons every session of the store and sends the messages that produced as one recovery
// event, while still holding the store's lock. A poisoned store is left untouched, without a
// message.
void drain_save_store(const window::AppHandle& app, Guarded<original_save::SaveStore>& store);

// The same, for a process that ends at once: a store whose lock another thread holds is left as
// it is (the next start's recovery scan settles what it leaves), since that thread may never get
// to let it go.
void drain_save_store_without_waiting(const window::AppHandle& app,
                                      Guarded<original_save::SaveStore>& store);

}  // namespace yelt::app
