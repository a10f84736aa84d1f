#pragma once

#include <expected>
#include <filesystem>

namespace yelt::platform {

// What came of a folder's flush that did not fail.
enum class FolderFlush {
    flushed,            // the folder's entries are on the disk
    cannot_be_flushed,  // no flush of this folder is possible here; the step goes on without it
};

// What the step that flushes a folder did to it.
enum class FolderNames {
    changed,  // it made or removed names there, which the flush is to put on the disk
    stood,    // it changed nothing there, and only makes names durable that stood before
};

// Flushes a folder's entries to the disk, so the names made or removed in it stay so after a
// power loss. Every folder flush of the program follows this one rule. A folder this user may
// pass through but not read (its open is refused, EACCES or EPERM: a shared drop folder of mode
// 0300) and a folder on a file system that keeps no flush for folders (EINVAL, EOPNOTSUPP) cannot
// be flushed by any means: the step goes on as after a flush. A read-only file system (EROFS)
// holds nothing of ours waiting for a flush where the step changed nothing; where it has just
// changed the folder, the file system turned read-only under it (as one does after a device
// error) and the change may never reach the disk, so that is a failure. Every other error (EIO
// above all) is a failure too: its error number.
std::expected<FolderFlush, int> flush_folder_at(const std::filesystem::path& folder,
                                                FolderNames names = FolderNames::changed);

// The same for a folder held open, also as an O_PATH descriptor (which cannot be flushed
// itself): it is flushed through a readable descriptor of the same folder.
std::expected<FolderFlush, int> flush_held_folder(int folder,
                                                  FolderNames names = FolderNames::changed);

}  // namespace yelt::platform
