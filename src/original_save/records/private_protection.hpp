#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace yelt::original_save {

// Protection that keeps a save's staging files, recovery records and recovery directories to the
// current user: owned by the effective user, mode 0700 for a directory and 0600 for a file, no
// set-id or sticky bits, and no POSIX ACL beyond the mode.
struct PrivateSecurity {
    uid_t owner = 0;
};

inline constexpr mode_t private_directory_mode = 0700;
inline constexpr mode_t private_file_mode = 0600;

// The protection for the process's effective user.
PrivateSecurity build_private_security();

// Gives a file or directory that this process has just created exactly the private protection:
// any ACL is removed and the mode set with fchmod (creation modes are narrowed by the umask
// only, never set exactly). A descriptor owned by someone else, or a failing call, gives the
// permissions-unavailable text. The descriptor must not be an O_PATH one.
std::expected<void, std::string> apply_private_protection(const PrivateSecurity& security, int fd);

// Proves that an open file or directory carries exactly the private protection. A failed look
// gives the could-not-be-checked text, any difference the not-private text. The descriptor must
// not be an O_PATH one.
std::expected<void, std::string> verify_private_acl(const PrivateSecurity& security, int fd);

// The staging file's protection: the private protection where the file system of `fd` keeps
// Unix owners and modes, and none where it keeps none (FAT, exFAT and the like, as on a USB
// stick), since there is nothing to set and every file there shows the mount's owner and mode.
// The recovery directory and its records get the private protection always.
std::expected<void, std::string> apply_staging_protection(const PrivateSecurity& security, int fd);

// The check that matches apply_staging_protection: verify_private_acl, or nothing to prove on a
// file system without Unix permissions.
std::expected<void, std::string> verify_staging_protection(const PrivateSecurity& security, int fd);

}  // namespace yelt::original_save
