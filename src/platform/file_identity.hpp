#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>

namespace yelt::platform {

// Which file an open descriptor refers to: the device number of its file system and a 16-byte
// file id, which holds the inode number in little-endian order followed by zero bytes. Two
// descriptors with equal identities refer to the same file for as long as either stays open.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> file{};

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that `status` describes.
FileIdentity file_identity_of(const struct stat& status);

}  // namespace yelt::platform
