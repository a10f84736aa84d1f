#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_store.hpp"
#include "window/window.hpp"

namespace yelt::original_save {

// The read-back of a finish streams the file through one buffer of this size.
inline constexpr std::size_t read_back_buffer_size = 1'048'576;

// Finishes the staged session `id` of `owner` and gives the saved file's path. The session
// always leaves the store. The bytes are proven twice: the running digest and length of what
// was received, then the flushed file read back through its own descriptor. The destination
// directory (walked again) and the staging file must still be the ones the record names, and
// the staging name must still name the staging file. The final move never replaces an existing
// file ("ORIGINAL_SAVE_DESTINATION_EXISTS"). File and directory are flushed after the move.
//
// In every case after the session was found staged, the save is cleaned up: after a success
// that keeps the file and removes the recovery record. An incomplete clean-up turns a success
// into "Original saved at <path>. <message>" and follows a failure text after one blank; such a
// failure names the recovery record it leaves for the next start, and joins the pending
// messages. The caller holds the store's lock.
std::expected<std::string, std::string> finish_save_session(SaveStore& store,
                                                            std::string_view owner,
                                                            const std::string& id);

// The finish commands: only the main window, with the store locked for the whole finish.
std::expected<std::string, std::string> finish_original_save(const window::Window& window,
                                                             const OriginalSaves& saves,
                                                             const std::string& session_id);
std::expected<std::string, std::string> finish_export_save(const window::Window& window,
                                                           const ExportSaves& saves,
                                                           const std::string& session_id);

}  // namespace yelt::original_save
