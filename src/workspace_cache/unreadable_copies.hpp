#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_cache/workspace_files.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// A sealed file that does not open (it cannot be read, was damaged, or was sealed under a key
// that is gone and may come back) can be the only copy of a workspace, so a save keeps it under a
// name of its own before it replaces it, and the backup's rotation never reaches it. Each such
// file is kept, never replaced by a later one. The first is the sealed name followed by
// unreadable_sealed_suffix (the one name such a copy had before there could be more), each later
// one that name followed by "." and a number one above the newest's. Loads never read them; the
// purge removes them with the rest.
inline constexpr std::string_view unreadable_sealed_suffix = ".unreadable";

// How many copies a scope keeps once a set-aside has to remove some. Every key the vault loses
// leaves one copy that no key it holds opens, so five lost keys leave five; eight keep all of
// them with room for three more (a damaged file, a read error) before any such copy goes, and
// hold a scope's copies to eight times the storage limit at most (about 120 MiB).
inline constexpr std::size_t max_unreadable_copies = 8;

// One kept copy: its number (1 for the first name, which has none) and its path.
struct UnreadableCopy {
    std::uint64_t number = 0;
    std::filesystem::path path;

    bool operator==(const UnreadableCopy&) const = default;
};

// The name of the copy with the number.
std::filesystem::path unreadable_copy_path(const WorkspaceFiles& files, std::uint64_t number);

// The scope's kept copies, oldest first; on failure to list the directory the system's error
// text.
std::expected<std::vector<UnreadableCopy>, std::string> unreadable_copies(
    const WorkspaceFiles& files);

// Keeps the scope's sealed file as the newest copy, unless a copy already is that file (the same
// inode, or the same bytes where a copy had to be written), and flushes the directory, so all of
// it is on the disk before the sealed file is replaced. On failure the system's error text, and
// the save does not go on.
//
// Beyond max_unreadable_copies it removes copies, never the one that is the sealed file, in this
// order and oldest first within each kind: copies whose bytes a newer copy repeats; copies that
// open under `key` (the key the vault holds now) for the scope; copies that cannot be read now
// (so a file that failed to read but would open never pushes out one that only a lost key
// opens); and only then copies that `key` does not open. A copy that cannot be removed stays,
// and no other is removed in its place; it does not fail the save.
std::expected<void, std::string> set_aside_unreadable(const WorkspaceFiles& files,
                                                      std::string_view scope, const CacheKey& key);

}  // namespace yelt::workspace_cache
