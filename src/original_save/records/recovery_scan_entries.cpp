/*
 * Lists a directory through a duplicate descriptor, because closedir closes the one its stream
 * owns; the duplicate shares the read position, hence the rewind.
 */
#include "original_save/records/recovery_scan_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace yelt::original_save {

std::expected<std::vector<std::string>, ListingFailure> list_directory_entries(int directory) {
    int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::unexpected(ListingFailure::Unavailable);
    }
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return std::unexpected(ListingFailure::Unavailable);
    }
    ::rewinddir(stream);
    std::vector<std::string> names;
    bool unreadable = false;
    while (true) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            unreadable = errno != 0;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(stream);
    // Names read before the failure are dropped, so a partial listing never passes for a full one.
    if (unreadable) {
        return std::unexpected(ListingFailure::EntryUnreadable);
    }
    return names;
}

}  // namespace yelt::original_save
