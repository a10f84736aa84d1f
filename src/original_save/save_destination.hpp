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

// The same walk for a folder of the program's own (the recovery directories and the cache folder
// that holds them): every directory is a real directory, held open, never a link; but the names
// are the system's and the member's (a home folder named "con" or "aux" is an ordinary name on
// Linux) and the file system is the one the system gives the program, so neither the Windows
// name rules nor the network rule of a destination apply. The texts are the destination walk's.
std::expected<DirectoryChain, std::string> open_program_folder(const std::filesystem::path& path);

}  // namespace yelt::original_save
