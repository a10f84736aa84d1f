#pragma once

#include <expected>
#include <system_error>

namespace yelt::platform {

// Whether the open file or directory carries a POSIX ACL beyond its mode bits: an access ACL
// with named entries, or (on a directory) a default ACL that new entries inherit. A file system
// without ACL support has none. The descriptor must not be an O_PATH one (EBADF).
std::expected<bool, std::error_code> has_extended_acl(int fd);

// Removes both ACLs (access and default) so that only the mode bits decide access.
std::expected<void, std::error_code> remove_extended_acl(int fd);

}  // namespace yelt::platform
