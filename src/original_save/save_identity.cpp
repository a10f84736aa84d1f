/*
 * Answers identity questions from an open descriptor through fstat, so a path renamed or replaced
 * meanwhile cannot change which file is examined. Only removal takes a name, and it leaves the
 * comparison with the open file to the platform layer.
 */
#include "original_save/save_identity.hpp"

#include <sys/stat.h>

#include "original_save/save_messages.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {

std::expected<Identity, std::string> read_file_identity(int fd, bool directory_expected) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(std::string(messages::identity_unavailable));
    }
    // The link count is tested for files only, since subdirectories can raise a directory's count.
    // A file already unlinked (0 links) is refused like one with 2.
    bool acceptable = directory_expected ? S_ISDIR(status.st_mode)
                                         : (S_ISREG(status.st_mode) && status.st_nlink == 1);
    if (!acceptable) {
        return std::unexpected(std::string(messages::identity_unavailable));
    }
    return platform::file_identity_of(fd, status);
}

bool matches_recorded_identity(const Identity& recorded, int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && platform::is_recorded_identity_of(recorded, fd, status);
}

std::expected<void, std::string> remove_through_handle(int directory, std::string_view name,
                                                       int opened) {
    if (!platform::remove_if_same(directory, name, opened)) {
        return std::unexpected(std::string(messages::partial_cleanup_incomplete));
    }
    return {};
}

}  // namespace yelt::original_save
