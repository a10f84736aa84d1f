#include "platform/file_identity.hpp"

#include <cstddef>

namespace yelt::platform {

FileIdentity file_identity_of(const struct stat& status) {
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    auto inode = static_cast<std::uint64_t>(status.st_ino);
    for (std::size_t i = 0; i < sizeof(inode); ++i) {
        identity.file[i] = static_cast<std::uint8_t>(inode >> (8 * i));
    }
    return identity;
}

}  // namespace yelt::platform
