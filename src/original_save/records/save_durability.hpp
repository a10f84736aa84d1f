#pragma once

namespace yelt::original_save {

// Flushes an open file's data and metadata to the disk; false when the flush fails.
bool flush_file(int fd);

// Flushes a directory's entries to the disk. The directory may be held as an O_PATH descriptor
// (which cannot be flushed itself): it is flushed through a readable descriptor of the same
// directory. False when it cannot be opened or flushed.
bool flush_directory(int directory);

}  // namespace yelt::original_save
