#pragma once

#include "original_save/store/save_store.hpp"
#include "window/app_handle.hpp"

namespace yelt::app {

// The interface has flushed its work: drains OriginalSaves, then ExportSaves, and asks the
// application to exit with status 0. It cannot fail.
void finish_quit(const window::AppHandle& app, original_save::OriginalSaves& originals);

}  // namespace yelt::app
