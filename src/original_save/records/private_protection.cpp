/*
 * Sets and checks the owner, mode and ACL that keep an object to one user, working on open
 * descriptors so that a renamed path cannot redirect the work. Both the setter and the check take
 * the wanted mode from the same lookup. The staging variants first ask whether the file system
 * keeps Unix permissions, and succeed without doing anything where it does not.
 */
#include "original_save/records/private_protection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "original_save/records/save_messages.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/posix_acl.hpp"

namespace yelt::original_save {
namespace {

// The exact mode bits (permissions, set-id and sticky) a private object of this kind carries;
// none for anything but a directory or a regular file.
std::optional<mode_t> private_mode_for(mode_t type_and_mode) {
    if (S_ISDIR(type_and_mode)) {
        return private_directory_mode;
    }
    if (S_ISREG(type_and_mode)) {
        return private_file_mode;
    }
    return std::nullopt;
}

}  // namespace

PrivateSecurity build_private_security() {
    return PrivateSecurity{::geteuid()};
}

std::expected<void, std::string> apply_private_protection(const PrivateSecurity& security, int fd) {
    // Every failure below gives this one text, so a caller cannot tell a foreign owner from a
    // failed call.
    auto unavailable = std::unexpected(std::string(messages::private_permissions_unavailable));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != security.owner) {
        return unavailable;
    }
    auto mode = private_mode_for(status.st_mode);
    // The ACL goes first: while one exists, the group bits of the mode stand for its mask. Setting
    // the mode last leaves exactly the wanted bits.
    if (!mode || !platform::remove_extended_acl(fd) || ::fchmod(fd, *mode) != 0) {
        return unavailable;
    }
    return {};
}

std::expected<void, std::string> verify_private_acl(const PrivateSecurity& security, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(std::string(messages::recovery_permissions_unchecked));
    }
    auto acl = platform::has_extended_acl(fd);
    if (!acl) {
        return std::unexpected(std::string(messages::recovery_permissions_unchecked));
    }
    auto mode = private_mode_for(status.st_mode);
    // The mask drops the file type and keeps set-id and sticky bits: a regular file 0100600 gives
    // 0600 and passes, while 0102600 gives 02600 and is refused.
    if (status.st_uid != security.owner || !mode || (status.st_mode & 07777) != *mode || *acl) {
        return std::unexpected(std::string(messages::recovery_not_private));
    }
    return {};
}

std::expected<void, std::string> apply_staging_protection(const PrivateSecurity& security, int fd) {
    auto keeps = platform::keeps_unix_permissions(fd);
    // A failed query is an error, not a "no"; otherwise a file could stay unprotected on a file
    // system that does keep modes.
    if (!keeps) {
        return std::unexpected(std::string(messages::private_permissions_unavailable));
    }
    if (!*keeps) {
        return {};
    }
    return apply_private_protection(security, fd);
}

std::expected<void, std::string> verify_staging_protection(const PrivateSecurity& security,
                                                           int fd) {
    auto keeps = platform::keeps_unix_permissions(fd);
    if (!keeps) {
        return std::unexpected(std::string(messages::recovery_permissions_unchecked));
    }
    if (!*keeps) {
        return {};
    }
    return verify_private_acl(security, fd);
}

}  // namespace yelt::original_save
