#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace yelt::platform {

// Opens one name relative to an open directory, never following a symbolic link: with O_PATH
// a link opens as the link itself (its status then shows it), otherwise a link fails with ELOOP
// (ENOTDIR with O_DIRECTORY). O_NOFOLLOW and O_CLOEXEC are always added; `create_mode` is used with
// O_CREAT.
//
// With a directory the name is a single component: empty, ".", "..", or holding a "/" or a NUL
// fails with EINVAL without calling the system. Without a directory the name is an absolute path
// (it must start with "/"), used for the root of a walk. Other failures keep the system's code
// (ENOENT for a missing name, EEXIST for an existing one under O_EXCL).
std::expected<UniqueFd, std::error_code> open_relative(std::optional<int> directory,
                                                       std::string_view name, int flags,
                                                       mode_t create_mode = 0);

// Removes `name` from `directory` only while it still names the file open as `opened` (same
// device and inode, looked at without following links); a directory is removed as one. Another
// file at the name is left alone and gives ESTALE. Linux has no removal through the descriptor
// itself, so the name is looked at just before it is removed.
std::expected<void, std::error_code> remove_if_same(int directory, std::string_view name,
                                                    int opened);

// Gives the open file `fd` the new name `name` in `directory`: linkat of /proc/self/fd/<fd>
// with AT_SYMLINK_FOLLOW, so the name goes to the very file the descriptor holds, whatever its
// old name shows meanwhile. An existing name is never replaced (EEXIST). A file that has lost
// its last name cannot be linked again (ENOENT), nor one on a file system without hard links.
std::expected<void, std::error_code> link_open_file(int fd, int directory, std::string_view name);

}  // namespace yelt::platform
