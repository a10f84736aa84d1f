/*
 * Builds the pair of volume and inode that tells open files apart, and compares a recorded pair
 * with an open file. file_identity_of prefers the file system's own identifier and falls back to
 * device_identity_of when that is 0; with_volume fills in both kinds.
 */
#include "platform/file_identity.hpp"

#include <cstddef>

#include "platform/file_system_kind.hpp"

namespace yelt::platform {
namespace {

// The file system's own identifier of the open file, 0 when it reports none.
std::uint64_t file_system_identifier(int fd) {
    const auto info = file_system_status(fd);
    if (!info) {
        return 0;
    }
    // Each signed half goes through uint32_t first: a negative low half widened directly would
    // sign-extend and set every high bit in the OR.
    const auto low = static_cast<std::uint32_t>(info->f_fsid.__val[0]);
    const auto high = static_cast<std::uint32_t>(info->f_fsid.__val[1]);
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

FileIdentity with_volume(std::uint64_t volume, const struct stat& status) {
    FileIdentity identity;
    identity.volume = volume;
    auto inode = static_cast<std::uint64_t>(status.st_ino);
    // The lowest byte goes first whatever the machine's byte order: inode 0x0102 gives file[0] =
    // 0x02 and file[1] = 0x01.
    for (std::size_t i = 0; i < sizeof(inode); ++i) {
        identity.file[i] = static_cast<std::uint8_t>(inode >> (8 * i));
    }
    return identity;
}

}  // namespace

FileIdentity file_identity_of(int fd, const struct stat& status) {
    const std::uint64_t own = file_system_identifier(fd);
    return own != 0 ? with_volume(own, status) : device_identity_of(status);
}

FileIdentity device_identity_of(const struct stat& status) {
    return with_volume(static_cast<std::uint64_t>(status.st_dev), status);
}

bool is_recorded_identity_of(const FileIdentity& recorded, int fd, const struct stat& status) {
    return recorded == file_identity_of(fd, status) || recorded == device_identity_of(status);
}

}  // namespace yelt::platform
