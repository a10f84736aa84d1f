#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/try.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/store/save_store.hpp"
#include "window/window.hpp"

namespace yelt::original_save {

// Runs a store operation for a call from `window` as the chunk, finish and abandon commands do:
// only the main window is admitted, and the store stays locked for the whole operation
// (a poisoned store gives its unavailable text). `operation` takes the store and the owner label.
template <class Saves, class Operation>
std::invoke_result_t<Operation&, SaveStore&, const std::string&> with_main_window_store(
    const window::Window& window, const Saves& saves, Operation operation) {
    auto owner = YELT_TRY(require_main_window(window.label()));
    auto locked = YELT_TRY(lock_save_store(saves));
    return operation(*locked, owner);
}

// A chunk carries 1 byte to 1 MiB.
inline constexpr std::size_t largest_chunk = 1'048'576;

// Appends one chunk to the staged session `id` of `owner` and folds it into the session's
// running SHA-256. An accepted chunk puts the session back with a fresh last activity. A reserved
// session is dropped ("Choose a Save destination first."); an empty or oversized chunk, one that
// would pass the announced length, or a failed write ends the save: the session is cleaned up
// and dropped, and an incomplete clean-up's message follows the failure text after one blank
// and joins the pending messages. The caller holds the store's lock.
std::expected<void, std::string> append_save_chunk(SaveStore& store, std::string_view owner,
                                                   const std::string& id,
                                                   std::span<const std::uint8_t> chunk);

// The chunk commands: only the main window, with the store locked for the whole write.
std::expected<void, std::string> write_original_save(const window::Window& window,
                                                     const OriginalSaves& saves,
                                                     const std::string& session_id,
                                                     const std::vector<std::uint8_t>& bytes);
std::expected<void, std::string> write_export_save(const window::Window& window,
                                                   const ExportSaves& saves,
                                                   const std::string& session_id,
                                                   const std::vector<std::uint8_t>& bytes);

}  // namespace yelt::original_save
