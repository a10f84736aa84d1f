#pragma once

#include <sys/vfs.h>

#include <expected>
#include <system_error>

namespace yelt::platform {

// What fstatfs reports of the file system that holds the open file or directory (retried on
// EINTR); the system's error otherwise.
std::expected<struct statfs, std::error_code> file_system_status(int fd);

// Whether the open file or directory lies on a network or FUSE file system (NFS, SMB/CIFS, AFS,
// Ceph, Coda, NCP, 9P, FUSE), judged by the file system's type from fstatfs.
std::expected<bool, std::error_code> is_on_network_file_system(int fd);

// Whether the file system of the open file or directory stores Unix owners and modes. FAT,
// exFAT, NTFS (the kernel's drivers) and HFS do not: every file shows the owner and mode of the
// mount, and fchmod is refused or changes nothing. Judged by fstatfs.
std::expected<bool, std::error_code> keeps_unix_permissions(int fd);

}  // namespace yelt::platform
