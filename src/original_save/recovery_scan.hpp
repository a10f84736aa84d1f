#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "original_save/records/private_protection.hpp"
#include "original_save/records/recovery_record.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_store.hpp"

namespace yelt::original_save {

// More entries than this in a recovery directory fail the whole scan.
inline constexpr std::size_t recovery_directory_entry_limit = 128;
// A record file larger than this is never read.
inline constexpr std::size_t recovery_record_size_limit = 16384;

// Whether the process that wrote a record has ended: never for 0 or this process; yes when no
// process has the id (or the one that has it has ended); a live process with the id means the
// writer still runs, however its start time compares with the record's.
bool writer_has_exited(std::uint32_t writer_pid);

// What became of a record that recover_recorded_save looked at.
enum class RecordedSave {
    // Its leftovers are gone, the record included.
    Settled,
    // A writer that still runs holds its staging file locked: nothing was touched.
    InUse,
};

// Settles one record of an ended writer: its staging file is removed when it is still there and
// still the recorded, private file in the recorded directory, then the record itself through its
// descriptor. A staging file that a finish had already given its final name when the writer
// ended (its one other name lies in the recorded directory) keeps that name: the file is flushed,
// then only the staging name goes. The recorded directory is flushed before the record goes, also
// when the staging name was gone already (a finish renamed it and ended before it flushed).
// Nothing is removed that cannot be proven; the text (for diagnostics only) says why.
std::expected<RecordedSave, std::string> recover_recorded_save(const RecoveryRecord& record,
                                                               int record_directory,
                                                               int record_file,
                                                               std::string_view record_name,
                                                               const PrivateSecurity& security);

// The start-up scan of one store's recovery directory, run with the store locked: prepares
// the private directory, then settles every record that an ended run left there, skipping
// records it cannot open and those of running writers, and gives one review message for each
// record it opened but could not settle. A writer runs while it holds its record or its staging
// file locked (platform/writer_lock.hpp), seen from any PID namespace; a record that nobody holds
// is judged by its writer's process id (writer_has_exited), as the records of earlier releases,
// which held no lock, must be. A record that still has its pending name as a second link (its
// writer ended between the link and the removal that name it where renames cannot refuse to
// replace) is whole: the pending name goes and the record is settled. On success the store's
// recovery directory is set and its pending messages become the returned list; on failure its
// pending messages become the one failure text, the recovery directory stays unset and the
// directory is kept for scan_again_after_failure.
std::expected<std::vector<std::string>, std::string> recover_original_saves(
    SaveStore& store, const std::filesystem::path& directory);

// Run by every begin with the store locked, before it reserves: when the store's last scan
// failed, scans its directory again (as recover_original_saves), so that a cause that has gone
// meanwhile (space freed, the folder writable again) no longer blocks saves. A scan that fails
// again leaves its text as the one pending message. Does nothing otherwise.
void scan_again_after_failure(SaveStore& store);

}  // namespace yelt::original_save
