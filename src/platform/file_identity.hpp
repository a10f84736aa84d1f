#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>

namespace yelt::platform {

// Which file an open descriptor refers to: the volume that holds it and a 16-byte file id, which
// holds the inode number in little-endian order followed by zero bytes. Two descriptors with
// equal identities refer to the same file for as long as either stays open.
//
// The volume is the identifier that the file system reports for itself (statfs f_fsid: ext4 and
// btrfs derive it from their UUID), so it stays the same when the device that holds the file
// system gets another number (a disk plugged in again, the same image on another loop device, a
// btrfs mounted again). Where the file system reports none (0), or cannot be asked, it is the
// device number.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> file{};

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file `fd`, which `status` (its fstat) describes.
FileIdentity file_identity_of(int fd, const struct stat& status);

// The identity as the releases that knew only the device number wrote it: the device number as
// the volume.
FileIdentity device_identity_of(const struct stat& status);

// Whether an identity kept in a record names the open file `fd` (described by `status`): its
// identity now, or the device-numbered one that earlier releases recorded.
bool is_recorded_identity_of(const FileIdentity& recorded, int fd, const struct stat& status);

}  // namespace yelt::platform
