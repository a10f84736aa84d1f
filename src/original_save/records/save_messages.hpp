#pragma once

#include <string_view>

// Every text of the folder that reaches the member, unchanged: first those of the save file
// primitives (the destination walk, file identities, private protection and recovery records),
// then those of the save commands.
namespace yelt::original_save::messages {

// Destination walk.
inline constexpr std::string_view not_absolute = "Choose an absolute local save destination.";
inline constexpr std::string_view not_local_drive =
    "Choose a local drive destination without links or network shares.";
inline constexpr std::string_view drive_unavailable = "The chosen save drive is unavailable.";
inline constexpr std::string_view not_mounted_local =
    "Choose a local mounted drive destination without network shares.";
inline constexpr std::string_view invalid_directory = "Choose a valid save directory.";
inline constexpr std::string_view directory_unavailable =
    "The chosen save directory is unavailable.";
inline constexpr std::string_view relative_components =
    "Choose a save directory without relative components.";

// File identity and removal.
inline constexpr std::string_view identity_unavailable =
    "Original save identity is unavailable or the destination is unsupported.";
inline constexpr std::string_view partial_cleanup_incomplete =
    "Partial original cleanup could not complete.";

// Private protection.
inline constexpr std::string_view private_permissions_unavailable =
    "Private original staging permissions are unavailable.";
inline constexpr std::string_view recovery_permissions_unchecked =
    "Original recovery permissions could not be checked.";
inline constexpr std::string_view recovery_not_private =
    "Original recovery is not private to this Windows user.";

// Recovery records.
inline constexpr std::string_view recovery_directory_unavailable =
    "Original recovery directory is unavailable.";
inline constexpr std::string_view record_not_created =
    "Original recovery record could not be created.";
inline constexpr std::string_view record_invalid = "Original recovery record is invalid.";
inline constexpr std::string_view record_not_persisted =
    "Original recovery record could not be persisted.";
// Followed by the record file's path and ".".
inline constexpr std::string_view record_retained_at =
    "Original recovery record could not be persisted. Recovery record retained at ";

}  // namespace yelt::original_save::messages

// The save commands' texts, by the step that gives them.
namespace yelt::original_save {

// Begin: the Save dialog and the window that asked for it.
inline constexpr std::string_view original_dialog_incomplete =
    "Original Save dialog could not complete.";
inline constexpr std::string_view original_dialog_closed =
    "Original Save dialog closed unexpectedly.";
inline constexpr std::string_view original_window_closed = "The original's desktop window closed.";
inline constexpr std::string_view invalid_save_destination = "Choose a valid save destination.";
inline constexpr std::string_view dialog_could_not_open =
    "The Save original dialog could not open. Try again.";
inline constexpr std::string_view import_not_qualified =
    "Large import original saving is not qualified on this desktop platform.";
inline constexpr std::string_view export_dialog_incomplete =
    "Export Save dialog could not complete.";
inline constexpr std::string_view export_dialog_closed = "Export Save dialog closed unexpectedly.";
inline constexpr std::string_view export_window_closed = "The export's desktop window closed.";
inline constexpr std::string_view export_not_qualified =
    "Export saving is not qualified on this desktop platform.";
// When the window thread can no longer take the dialog (the event loop has ended).
inline constexpr std::string_view window_thread_unavailable =
    "The desktop window thread is no longer running.";

// Recovery directory.
inline constexpr std::string_view recovery_directory_not_private_created =
    "Original recovery directory could not be created privately.";

// Start-up recovery scan.
inline constexpr std::string_view recovery_records_unavailable =
    "Original recovery records are unavailable.";
inline constexpr std::string_view recovery_directory_overfull =
    "Original recovery needs review before another save.";
inline constexpr std::string_view recovery_record_unavailable =
    "Original recovery record is unavailable.";
// Followed by the record's full path and ".": a record left for the member to review.
inline constexpr std::string_view recovery_needs_review_prefix =
    "Original recovery needs review. Recovery record retained at ";

// Chunks.
inline constexpr std::string_view choose_destination_first = "Choose a Save destination first.";
inline constexpr std::string_view chunk_length_invalid = "Original chunk length is invalid.";
inline constexpr std::string_view staging_unavailable = "Original staging is unavailable.";
inline constexpr std::string_view could_not_write = "Could not write the original.";

// Clean-up.
// Followed by the recovery record's path and ".": the one message of an incomplete clean-up.
inline constexpr std::string_view cleanup_incomplete_prefix =
    "Partial cleanup could not complete. Recovery record retained at ";

// Finish.
inline constexpr std::string_view integrity_mismatch = "Original integrity did not match.";
inline constexpr std::string_view could_not_finish_writing =
    "Could not finish writing the original.";
inline constexpr std::string_view file_not_verified = "Original file could not be verified.";
inline constexpr std::string_view file_length_mismatch = "Original file length did not match.";
inline constexpr std::string_view file_digest_mismatch = "Original file SHA-256 did not match.";
inline constexpr std::string_view identity_changed =
    "Save directory or staging identity changed. Choose it again.";
inline constexpr std::string_view could_not_move_into_place =
    "The original could not be saved to this destination. Choose it again.";
inline constexpr std::string_view durability_unconfirmed =
    "Original saved, but final durability could not be confirmed.";
// Followed by the saved path, ".", one blank and the clean-up's message.
inline constexpr std::string_view saved_at_prefix = "Original saved at ";

// Requests.
inline constexpr std::string_view invalid_original_name = "Choose a valid original filename.";
inline constexpr std::string_view invalid_length_or_digest =
    "Original length or SHA-256 is invalid.";
inline constexpr std::string_view requires_main_window =
    "Original saving requires the main desktop window.";

// Staging.
inline constexpr std::string_view recovery_journal_unavailable =
    "Original recovery journal is unavailable.";
inline constexpr std::string_view exceeds_download_limit = "Original exceeds the download limit.";
inline constexpr std::string_view choose_file_name = "Choose a filename.";
inline constexpr std::string_view invalid_windows_name =
    "Choose a valid Windows filename without reserved names.";
inline constexpr std::string_view choose_save_directory = "Choose a save directory.";
// A code rather than a sentence: the interface matches it to offer another name.
inline constexpr std::string_view destination_exists = "ORIGINAL_SAVE_DESTINATION_EXISTS";
inline constexpr std::string_view destination_unchecked =
    "The chosen destination could not be checked. Choose it again.";
inline constexpr std::string_view could_not_stage =
    "Could not stage the original in the chosen directory.";
// Follows a failure text after one blank, then the staging file's path.
inline constexpr std::string_view empty_staging_needs_recovery =
    "Empty staging file needs recovery: ";

// Sessions and stores.
inline constexpr std::string_view original_saving_unavailable = "Original saving is unavailable.";
inline constexpr std::string_view export_saving_unavailable = "Export saving is unavailable.";
inline constexpr std::string_view save_already_open =
    "Finish or cancel the current original download first.";
inline constexpr std::string_view session_unavailable =
    "Original save session is no longer available.";
inline constexpr std::string_view session_of_another_window =
    "Original save session belongs to another window.";

}  // namespace yelt::original_save
