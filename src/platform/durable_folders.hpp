#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace yelt::platform {

// Flushes the directory's entries to the disk, so the names made or removed in it stay so after a
// power loss; one that cannot be flushed here goes on without it (folder_flush.hpp). On failure
// the system's error text.
std::expected<void, std::string> flush_folder(const std::filesystem::path& directory);

// Makes an existing folder durable: its name in its parent, and each ancestor's name in the
// ancestor's parent, are flushed to the disk (links in the path resolved first). A folder that
// stands need not have been made durable by the run that made it (one killed before it flushed the
// parent leaves the name only in memory), so this process does it once for each entry: a folder
// it made durable is passed over while its parent is the same file with the change time it had
// at that flush, and flushed into its parent again once it is not (renamed away and back, removed
// and made again). The walk stops at a folder of another user (no run of ours made it) and at a
// parent that cannot be flushed (one this user may not read, or on a file system that is
// read-only or keeps no flush for folders). A parent changed within the clock's present step is
// waited for (a few milliseconds) before its flush, so that a later change shows in its change
// time. On failure the system's error text.
std::expected<void, std::string> make_folder_durable(const std::filesystem::path& folder);

// Creates the directory with every missing parent (an existing one is fine), flushes the parent
// of each directory it made, and makes the first one that already stood durable as
// make_folder_durable does, so work that answers after it finds its folders after a power loss
// too; on failure the system's error text.
std::expected<void, std::string> make_directories_durably(const std::filesystem::path& directory);

// Forgets which folders this process has made durable, so that the calls above walk their chains
// again: for a process that goes on as another run of the program (a test's forked child that
// plays one, after the folders it knew were removed and made again).
void forget_durable_folders();

}  // namespace yelt::platform
