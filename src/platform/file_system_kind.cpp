#include "platform/file_system_kind.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace yelt::platform {
namespace {

constexpr std::array<std::uint32_t, 12> network_types = {
    NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
    AFS_SUPER_MAGIC, AFS_FS_MAGIC,    CEPH_SUPER_MAGIC, CODA_SUPER_MAGIC,
    NCP_SUPER_MAGIC, V9FS_MAGIC,      FUSE_SUPER_MAGIC,
    0x0BD00BD0,  // Lustre
};

}  // namespace

std::expected<bool, std::error_code> is_on_network_file_system(int fd) {
    struct statfs info {};
    int result = 0;
    do {
        result = ::fstatfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    auto type = static_cast<std::uint32_t>(info.f_type);
    return std::find(network_types.begin(), network_types.end(), type) != network_types.end();
}

}  // namespace yelt::platform
