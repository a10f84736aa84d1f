#pragma once

#include "window/app_handle.hpp"

namespace yelt::original_save {

// The start-up recovery of both stores, OriginalSaves first: each store's directory in the
// application cache directory is scanned with the store locked, and the outcome is sent as one
// recovery event after the lock is released: a failure (no cache directory, a poisoned store, a
// failed scan) as its one text, the scan's messages when there are any. What no page heard is
// kept in StartupRecoveryReport for the interface. Nothing here fails; the messages of a scan
// also stay pending in its store (see recover_original_saves).
void recover_saves_at_start(const window::AppHandle& app);

}  // namespace yelt::original_save
