#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "original_save/records/private_protection.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_destination.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::original_save {

// The directory names inside the application cache directory.
inline constexpr std::string_view original_recovery_directory_name = "original-save-recovery-v1";
inline constexpr std::string_view export_recovery_directory_name = "export-save-recovery-v1";

// Where a store's recovery directory `name` lies in the application cache directory `cache`.
// That directory is the program's own choice, so the links on the way to it are resolved here
// rather than refused by the destination checks: a home folder reached through a link (/home
// linking to /var/home on Fedora Silverblue) keeps original saves available. Only the part that
// exists is resolved; `name` itself is not, so a link in its place is still refused.
std::filesystem::path recovery_directory_in(const std::filesystem::path& cache,
                                            std::string_view name);

// A store's recovery directory, proven private to this user.
struct RecoveryDirectory {
    // The directory held open from the root down; its last descriptor is the directory.
    DirectoryChain chain;
    // The directory itself opened for reading, to list it.
    platform::UniqueFd listing;
};

// Opens a store's recovery directory, creating it (private to this user) when it is missing.
// Its parent and the parent's ancestors are created with ordinary permissions when missing; the
// parent and the directory are then walked as the program's own folder (real directories, no
// links), not with a destination's name and network rules. An existing directory must
// already carry exactly the private protection: it is never used otherwise, nor repaired. The
// directory, its parent and their ancestors are made durable (platform::make_folder_durable)
// before it is used, so no flushed record goes with a folder whose name was never on the disk.
// Texts: the unavailable one for a path without a parent or a last component, a parent that
// cannot be created, or a directory that cannot be opened again; the created-privately one when
// it cannot be made; those of the destination checks, identities and the private check.
std::expected<RecoveryDirectory, std::string> prepare_recovery_directory(
    const std::filesystem::path& directory, const PrivateSecurity& security);

}  // namespace yelt::original_save
