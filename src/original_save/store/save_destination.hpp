#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace yelt::original_save {

// A directory proven to be a real, local, link-free directory, with every directory from the
// root down to it held open. Later steps create, move and remove files relative to these
// descriptors and never resolve the path again, so a directory renamed or replaced meanwhile
// cannot redirect them.
struct DirectoryChain {
    // The path exactly as it was passed in.
    std::filesystem::path path;
    // The names walked below the root, one for each descriptor after the first.
    std::vector<std::string> names;
    // O_PATH descriptors from the root (first) to the directory itself (last); never empty.
    std::vector<platform::UniqueFd> handles;

    int directory() const { return handles.back().get(); }
};

// Walks an absolute path from the root, opening each directory relative to the one before it
// without following links, and checks each: a directory (not a link), on a local file system,
// its name acceptable to Windows. A path starting with exactly two slashes (a network share's
// form) is refused. "." and repeated separators are passed over; ".." is refused.
// The first failure decides the text; every descriptor opened so far is closed with it.
std::expected<DirectoryChain, std::string> validate_save_destination(
    const std::filesystem::path& path);

}  // namespace yelt::original_save
