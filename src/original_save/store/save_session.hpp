#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/sha256.hpp"
#include "original_save/records/recovery_record.hpp"
#include "original_save/store/save_destination.hpp"
#include "original_save/store/session_ledger.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::original_save {

// Readings of the monotonic clock; session idleness is measured on it.
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

// A save whose destination has been chosen: a private staging file next to the destination and
// a recovery record that describes it, both held open, with the running length and digest of the
// bytes accepted so far.
//
// Dropping a staged save cleans it up (cleanup_partial_save) and discards the message; once a
// clean-up has completed that does nothing. A moved-from save counts as cleaned up, so only the
// save that now holds the files ever touches them.
struct StagedSave {
    // The staging file, open for writing for as long as the save sits in its store; clean-up
    // closes it (it is then empty).
    platform::UniqueFd staging_file;
    // The recovery record file, open while the save lives; clean-up removes it and closes it.
    platform::UniqueFd record_file;
    // Full path of the recovery record file; every message about a retained record names it.
    std::filesystem::path record_path;
    // The record as written: destination directory and its identity, the staging file's name
    // and identity, the writer's process id.
    RecoveryRecord record;
    // The store's recovery directory, held open from the root down.
    DirectoryChain recovery_directory_handles;
    // Full path of the final file.
    std::filesystem::path destination;
    // The destination's directory, held open; its last descriptor is the directory itself.
    DirectoryChain destination_directory;
    // The final file name alone.
    std::filesystem::path file_name;
    // The announced digest, 64 lowercase hexadecimal digits.
    std::string expected_sha256;
    // The announced length.
    std::uint64_t expected_length = 0;
    // Bytes accepted so far; never more than expected_length.
    std::uint64_t bytes_written = 0;
    // SHA-256 of the bytes accepted so far, in order.
    Sha256 digest;
    // Set once the staging file carries the final name; clean-up then keeps the file.
    bool moved_into_place = false;
    // Set when clean-up has completed; later clean-ups do nothing.
    bool cleaned_up = false;

    StagedSave() = default;
    ~StagedSave();
    StagedSave(StagedSave&& other) noexcept;
    // Cleans up the save being replaced first, as dropping it would.
    StagedSave& operator=(StagedSave&& other) noexcept;
    StagedSave(const StagedSave&) = delete;
    StagedSave& operator=(const StagedSave&) = delete;
};

// A session that exists while its Save dialog is open; it owns no file.
struct ReservedSave {};

using SaveState = std::variant<ReservedSave, StagedSave>;

// One save in progress, owned by the window that began it.
struct SaveSession {
    // Label of the window that created the session.
    std::string owner;
    // Reserved until a destination has been staged.
    SaveState state = ReservedSave{};
    // When the session was reserved, staged or last accepted a chunk; idle expiry counts from it.
    MonotonicTime last_activity = MonotonicClock::now();
    // Its entry in the store's ledger, from the moment it joins the store until it is dropped.
    LedgerEntry ledger_entry{};

    bool is_reserved() const { return std::holds_alternative<ReservedSave>(state); }
    // The staged save, or null while the session is reserved.
    StagedSave* staged() { return std::get_if<StagedSave>(&state); }
    const StagedSave* staged() const { return std::get_if<StagedSave>(&state); }
};

}  // namespace yelt::original_save
