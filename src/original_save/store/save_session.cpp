/*
 * Ties a staged save's files to the object that holds them: destruction runs the clean-up, and a
 * move hands over descriptors, record, directories and progress together. `cleaned_up` marks who
 * still has work to do, since a clean-up returns at once when it is set.
 */
#include "original_save/store/save_session.hpp"

#include <utility>

#include "original_save/store/save_cleanup.hpp"

namespace yelt::original_save {

StagedSave::~StagedSave() {
    (void)cleanup_partial_save(*this);
}

// The source is left marked as cleaned up, so its destructor returns before it looks at the
// emptied handles and names.
StagedSave::StagedSave(StagedSave&& other) noexcept
    : staging_file(std::move(other.staging_file)),
      record_file(std::move(other.record_file)),
      record_path(std::move(other.record_path)),
      record(std::move(other.record)),
      recovery_directory_handles(std::move(other.recovery_directory_handles)),
      destination(std::move(other.destination)),
      destination_directory(std::move(other.destination_directory)),
      file_name(std::move(other.file_name)),
      expected_sha256(std::move(other.expected_sha256)),
      expected_length(other.expected_length),
      bytes_written(other.bytes_written),
      digest(std::move(other.digest)),
      moved_into_place(other.moved_into_place),
      cleaned_up(std::exchange(other.cleaned_up, true)) {}

StagedSave& StagedSave::operator=(StagedSave&& other) noexcept {
    // Without this test, assigning a save to itself would clean up the very files it should keep.
    if (this != &other) {
        (void)cleanup_partial_save(*this);
        // The replaced save's clean-up reads its own descriptors, names and directories, so it has
        // to run before the first of them is overwritten.
        staging_file = std::move(other.staging_file);
        record_file = std::move(other.record_file);
        record_path = std::move(other.record_path);
        record = std::move(other.record);
        recovery_directory_handles = std::move(other.recovery_directory_handles);
        destination = std::move(other.destination);
        destination_directory = std::move(other.destination_directory);
        file_name = std::move(other.file_name);
        expected_sha256 = std::move(other.expected_sha256);
        expected_length = other.expected_length;
        bytes_written = other.bytes_written;
        digest = std::move(other.digest);
        moved_into_place = other.moved_into_place;
        cleaned_up = std::exchange(other.cleaned_up, true);
    }
    return *this;
}

}  // namespace yelt::original_save
