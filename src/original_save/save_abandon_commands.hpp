#pragma once

#include <expected>
#include <string>

#include "original_save/store/save_store.hpp"
#include "window/window.hpp"

namespace yelt::original_save {

// The interface gives up an original save: only the main window may, and only its own session.
// A session id that no session has (any more) succeeds. The errors: the main-window refusal,
// "Original saving is unavailable." for a poisoned store, the other-window text, or the message
// of a clean-up that could not complete (which also stays pending in the store).
std::expected<void, std::string> abort_original_save(const window::Window& window,
                                                     OriginalSaves& saves,
                                                     const std::string& session_id);

// The same for an export save, with "Export saving is unavailable." for a poisoned store.
std::expected<void, std::string> abandon_export_save(const window::Window& window,
                                                     ExportSaves& saves,
                                                     const std::string& session_id);

}  // namespace yelt::original_save
