/*
 * Reduces a file flush and a folder flush to plain success or failure, dropping the error detail.
 */
#include "original_save/records/save_durability.hpp"

#include <unistd.h>

#include "platform/folder_flush.hpp"

namespace yelt::original_save {

bool flush_file(int fd) {
    return ::fsync(fd) == 0;
}

bool flush_directory(int directory) {
    return platform::flush_held_folder(directory).has_value();
}

}  // namespace yelt::original_save
