#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "original_save/records/private_protection.hpp"
#include "original_save/records/recovery_record.hpp"
#include "original_save/store/save_destination.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::original_save {

// A recovery record on disk, with what the save session keeps of it: the record file stays open
// and the recovery directory's chain stays held.
struct PersistedRecoveryRecord {
    RecoveryRecord record;
    std::filesystem::path path;
    platform::UniqueFd file;
    DirectoryChain recovery_directory;
};

// Writes the recovery record of a staging file: walks the recovery directory's path (the
// program's own folder), proves it private to this user, writes the compact record into a new,
// private pending file there, flushes it, renames it to `<staging name>.json` (never replacing a
// file) and flushes the directory, so the record appears whole or not at all. `destination` is the
// staging file's directory and `staging_file` its open descriptor. Nothing is created before the
// identities and the directory's protection are proven; a record file that could not be written
// completely is removed again, and when even that fails the text names where it was left.
std::expected<PersistedRecoveryRecord, std::string> persist_recovery_record(
    const std::filesystem::path& recovery_directory, const DirectoryChain& destination,
    std::string_view staging_name, int staging_file, const PrivateSecurity& security);

}  // namespace yelt::original_save
