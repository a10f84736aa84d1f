#pragma once

#include <string_view>

// Every failure text of the save file primitives: the destination walk, file identities, private
// protection and recovery records. They reach the member unchanged.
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
