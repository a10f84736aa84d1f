/*
 * Opens a lock file and takes locks over the whole of it. Both ways to open meet in open_with,
 * which accepts regular files only, and both waiting locks meet in wait_for. The locks belong to
 * the open file description behind fd_, not to the process, so two LockFiles opened separately on
 * one path exclude each other even within one process.
 */
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/blocking_check.hpp"
#include "platform/whole_file_lock.hpp"

namespace yelt::platform {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
    return open_with(path, O_RDWR | O_CREAT);
}

std::expected<LockFile, std::error_code> LockFile::open_read_only(
    const std::filesystem::path& path) {
    // Without O_CREAT a missing file is an error. A write lock needs a descriptor open for
    // writing, so of the locks here only lock_shared can succeed on this one.
    return open_with(path, O_RDONLY);
}

std::expected<LockFile, std::error_code> LockFile::open_with(const std::filesystem::path& path,
                                                             int flags) {
    assert_blocking_allowed("LockFile::open");
    struct stat existing {};
    // A failed lstat is passed over, since the file may not exist yet; the open below reports what
    // is really wrong.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            return std::unexpected(std::error_code(EISDIR, std::generic_category()));
        }
        if (S_ISLNK(existing.st_mode)) {
            return std::unexpected(std::error_code(ELOOP, std::generic_category()));
        }
    }
    // O_NOFOLLOW closes the gap between the look above and the open: a link put there meanwhile
    // fails with ELOOP. O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    UniqueFd fd(
        ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR));
    if (!fd) {
        return std::unexpected(last_error());
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        return std::unexpected(last_error());
    }
    // fstat describes the file actually opened, so a path replaced after the lstat cannot mislead
    // this check.
    if (!S_ISREG(opened.st_mode)) {
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    }
    return LockFile(std::move(fd));
}

std::expected<void, std::error_code> LockFile::try_lock() {
    assert_blocking_allowed("LockFile::try_lock");
    struct flock lock = whole_file_lock(F_WRLCK);
    // F_OFD_SETLK does not wait: a conflicting lock held elsewhere comes back at once as an error.
    if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> LockFile::lock() {
    return wait_for(F_WRLCK);
}

std::expected<void, std::error_code> LockFile::lock_shared() {
    return wait_for(F_RDLCK);
}

std::expected<void, std::error_code> LockFile::wait_for(short type) {
    assert_blocking_allowed("LockFile::lock");
    struct flock lock = whole_file_lock(type);
    // A signal handler can interrupt the wait with EINTR, which is no answer about the lock, so
    // the wait starts again.
    while (::fcntl(fd_.get(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            return std::unexpected(last_error());
        }
    }
    return {};
}

}  // namespace yelt::platform
