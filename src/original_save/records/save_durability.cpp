#include "original_save/records/save_durability.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace yelt::original_save {

bool flush_file(int fd) {
    return ::fsync(fd) == 0;
}

bool flush_directory(int directory) {
    platform::UniqueFd readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable && ::fsync(readable.get()) == 0;
}

}  // namespace yelt::original_save
