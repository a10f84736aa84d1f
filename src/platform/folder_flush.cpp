#include "platform/folder_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace yelt::platform {
namespace {

// The open of a folder refused for want of the right to read it.
bool may_not_be_read(int error) {
    return error == EACCES || error == EPERM;
}

// The flush of a folder refused by a file system that keeps none.
bool keeps_no_folder_flush(int error) {
    return error == EINVAL || error == EOPNOTSUPP;
}

std::expected<FolderFlush, int> flush_opened(int opened, FolderNames names) {
    if (opened < 0) {
        if (may_not_be_read(errno)) {
            return FolderFlush::cannot_be_flushed;
        }
        return std::unexpected(errno);
    }
    const UniqueFd readable(opened);
    while (::fsync(readable.get()) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (keeps_no_folder_flush(error) || (error == EROFS && names == FolderNames::stood)) {
            return FolderFlush::cannot_be_flushed;
        }
        return std::unexpected(error);
    }
    return FolderFlush::flushed;
}

}  // namespace

std::expected<FolderFlush, int> flush_folder_at(const std::filesystem::path& folder,
                                                FolderNames names) {
    return flush_opened(::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                        names);
}

std::expected<FolderFlush, int> flush_held_folder(int folder, FolderNames names) {
    return flush_opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), names);
}

}  // namespace yelt::platform
