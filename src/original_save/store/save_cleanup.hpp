#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_session.hpp"

namespace yelt::original_save {

// The message of an incomplete clean-up of `staged`, naming its recovery record.
std::string cleanup_incomplete_message(const StagedSave& staged);

// Removes what a staged save left on disk, proving through the open descriptors that each file
// it removes is still the one the save created:
//  1. nothing to do once `cleaned_up` is set;
//  2. the staging file, while open: kept (only closed) once moved into place, otherwise removed
//     only while its identity still matches the record;
//  3. the staging name must be gone from the destination directory, and that directory is
//     flushed (a flush that fails stops the clean-up here, before the record goes);
//  4. the record file, while open: removed through its descriptor and closed;
//  5. the record's name must be gone from the recovery directory, which is then flushed;
//  6. `cleaned_up` is set.
// So the removals reach the disk in the order the start-up scan keeps: the staging file first.
// The first step that fails stops it and gives the incomplete-clean-up message; the descriptors
// not yet done with stay open, so a later call starts again at that step. Nothing else is given
// as a reason.
std::optional<std::string> cleanup_partial_save(StagedSave& staged);

}  // namespace yelt::original_save
