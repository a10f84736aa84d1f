#pragma once

namespace yelt::original_save {

// Flushes an open file's data and metadata to the disk; false when the flush fails.
bool flush_file(int fd);

// Flushes a directory's entries to the disk. The directory may be held as an O_PATH descriptor
// (which cannot be flushed itself): it is flushed through a readable descriptor of the same
// directory. A directory that cannot be flushed here (platform/folder_flush.hpp: one this user
// may not read, one on a file system that keeps no flush for folders) counts as flushed, since
// nothing more can be done for it; false when the flush fails.
bool flush_directory(int directory);

}  // namespace yelt::original_save
