#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace yelt::platform {

// A file used only for its lock. The lock is an open-file-description lock (F_OFD_SETLK): it
// belongs to this handle, not to the process, so a second handle on the same file in the same
// process is refused (or waits) just like another process. It is never released explicitly; it
// ends when the handle is closed, or when the process holding it dies.
class LockFile {
  public:
    // Opens the path for reading and writing, creating it (mode 0600) when missing and leaving an
    // existing file's content untouched. Whatever sits at the path is examined without following
    // links: a directory gives EISDIR, a symbolic link ELOOP, any other non-regular file EINVAL.
    // Other failures carry the system's error code.
    static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path);

    // Opens an existing file for reading only, for a shared lock where the file or its file
    // system cannot be written; the same checks as open(), and ENOENT when there is no file.
    static std::expected<LockFile, std::error_code> open_read_only(
        const std::filesystem::path& path);

    // Takes an exclusive lock on the whole file without waiting. A lock held through another
    // handle gives EAGAIN (or EACCES); other failures carry their own code.
    std::expected<void, std::error_code> try_lock();

    // Takes an exclusive lock on the whole file, waiting for as long as another handle holds it;
    // an interrupted wait goes on waiting. Failures carry their own code.
    std::expected<void, std::error_code> lock();

    // Takes a shared lock on the whole file, which other shared locks may hold at the same time
    // and an exclusive one excludes, waiting as lock() does. Failures carry their own code.
    std::expected<void, std::error_code> lock_shared();

    int fd() const { return fd_.get(); }

  private:
    static std::expected<LockFile, std::error_code> open_with(const std::filesystem::path& path,
                                                              int flags);
    std::expected<void, std::error_code> wait_for(short type);

    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace yelt::platform
