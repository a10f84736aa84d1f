#include "original_save/records/recovery_scan_final_name.hpp"

#include <fcntl.h>

#include <cstddef>
#include <string>

#include "original_save/records/recovery_scan_entries.hpp"
#include "original_save/records/windows_file_name.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::original_save {

bool holds_final_name_from_finish(int parent, std::string_view staging_name,
                                  const struct stat& staging) {
    if (!S_ISREG(staging.st_mode) || staging.st_nlink != 2) {
        return false;
    }
    // The directory may be held as an O_PATH descriptor, which cannot be listed.
    platform::UniqueFd readable(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) {
        return false;
    }
    auto names = list_directory_entries(readable.get());
    if (!names) {
        return false;
    }
    std::size_t other_names = 0;
    bool given_by_a_save = false;
    for (const auto& name : *names) {
        if (name == staging_name) {
            continue;
        }
        struct stat named {};
        // An entry that cannot be looked at (gone meanwhile) is not a name of this file.
        if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (named.st_dev == staging.st_dev && named.st_ino == staging.st_ino) {
            ++other_names;
            given_by_a_save = validate_windows_filename(name);
        }
    }
    return other_names == 1 && given_by_a_save;
}

}  // namespace yelt::original_save
