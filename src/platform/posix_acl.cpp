/*
 * Finds and removes POSIX ACLs through the two extended attributes in which Linux keeps them,
 * working on an open descriptor. Both functions try the same names and take a missing attribute,
 * or a file system without support, as having no ACL.
 */
#include "platform/posix_acl.hpp"

#include <sys/xattr.h>

#include <array>
#include <cerrno>

namespace yelt::platform {
namespace {

constexpr std::array<const char*, 2> acl_attributes = {"system.posix_acl_access",
                                                       "system.posix_acl_default"};

bool means_no_acl(int error) {
    return error == ENODATA || error == ENOTSUP;
}

}  // namespace

std::expected<bool, std::error_code> has_extended_acl(int fd) {
    for (const char* attribute : acl_attributes) {
        // Size 0 asks only for the value's length, so no buffer is needed.
        if (::fgetxattr(fd, attribute, nullptr, 0) >= 0) {
            return true;
        }
        if (!means_no_acl(errno)) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    return false;
}

std::expected<void, std::error_code> remove_extended_acl(int fd) {
    for (const char* attribute : acl_attributes) {
        if (::fremovexattr(fd, attribute) != 0 && !means_no_acl(errno)) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    return {};
}

}  // namespace yelt::platform
