#pragma once

#include <fcntl.h>

namespace yelt::platform {

// The description of an open-file-description lock (F_OFD_SETLK, F_OFD_SETLKW) of `type`
// (F_RDLCK or F_WRLCK) over the whole file, however far it grows.
inline struct flock whole_file_lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however far it grows
    lock.l_pid = 0;  // required for open-file-description locks
    return lock;
}

}  // namespace yelt::platform
