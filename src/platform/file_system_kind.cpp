/*
 * Asks the kernel which file system holds an open descriptor and answers by looking its type
 * number up in two fixed tables. Both public questions go through file_system_type, which takes
 * the type from file_system_status. A failed fstatfs comes back as the error, so a caller can tell
 * it from a plain false.
 */
#include "platform/file_system_kind.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "common/try.hpp"

namespace yelt::platform {
namespace {

constexpr std::array<std::uint32_t, 12> network_types = {
    NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
    AFS_SUPER_MAGIC, AFS_FS_MAGIC,    CEPH_SUPER_MAGIC, CODA_SUPER_MAGIC,
    NCP_SUPER_MAGIC, V9FS_MAGIC,      FUSE_SUPER_MAGIC,
    0x0BD00BD0,  // Lustre
};

// A type that is not listed counts as keeping permissions.
constexpr std::array<std::uint32_t, 5> types_without_permissions = {
    MSDOS_SUPER_MAGIC,  // msdos and vfat
    EXFAT_SUPER_MAGIC,
    0x7366746E,  // ntfs3
    0x5346544E,  // ntfs
    0x4244,      // HFS (HFS+ keeps permissions)
};

std::expected<std::uint32_t, std::error_code> file_system_type(int fd) {
    const auto info = YELT_TRY(file_system_status(fd));
    // The width and sign of f_type depend on the architecture; the cast lets a type number with
    // its top bit set equal its unsigned table entry.
    return static_cast<std::uint32_t>(info.f_type);
}

template <std::size_t N>
bool is_one_of(const std::array<std::uint32_t, N>& types, std::uint32_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

std::expected<struct statfs, std::error_code> file_system_status(int fd) {
    struct statfs info {};
    int result = 0;
    do {
        result = ::fstatfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return info;
}

std::expected<bool, std::error_code> is_on_network_file_system(int fd) {
    auto type = YELT_TRY(file_system_type(fd));
    return is_one_of(network_types, type);
}

std::expected<bool, std::error_code> keeps_unix_permissions(int fd) {
    auto type = YELT_TRY(file_system_type(fd));
    return !is_one_of(types_without_permissions, type);
}

}  // namespace yelt::platform
