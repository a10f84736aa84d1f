#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {

// A sealed file that does not open (it cannot be read, was damaged, or was sealed under a key
// that is gone and may come back) can be the only copy of a workspace, so a save keeps it under a
// name of its own before it replaces it, and no later save rotates it away. Each such file is
// kept, never replaced by a later one: up to max_unreadable_copies per scope, the oldest removed
// first. The first is the sealed name followed by unreadable_sealed_suffix (the one name such a
// copy had before there could be more), each later one that name followed by "." and a number
// one above the newest's. Loads never read them; the purge removes them with the rest.
inline constexpr std::string_view unreadable_sealed_suffix = ".unreadable";
inline constexpr std::size_t max_unreadable_copies = 3;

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
// inode, or the same bytes where a copy had to be written); removes the oldest copies beyond
// max_unreadable_copies, never the one that is the sealed file; and flushes the directory, so all
// of it is on the disk before the sealed file is replaced. On failure the system's error text,
// and the save does not go on.
std::expected<void, std::string> set_aside_unreadable(const WorkspaceFiles& files);

}  // namespace yelt::workspace_cache
