#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lock_file.hpp"

namespace yelt::workspace_cache {

// The lock file of the workspace cache, directly in the application data directory. It holds no
// data; the purge leaves it in place.
inline constexpr std::string_view cache_lock_file_name = "workspace-cache.lock";

// Takes the lock that every copy of the program running for this edition and user shares,
// waiting while another copy (or another handle) holds it. WorkspaceLock serialises the cache
// work inside one process; this lock serialises it between processes, so two copies side by
// side never write the same pending file at once or read a half-written one. Every load, save
// and purge holds both, this one inside WorkspaceLock, for the whole of its work (a load that
// only reads holds this one shared, lock_cache_for_reading). The lock ends
// when the returned handle closes, or when the process holding it dies. The directory must
// exist; a failure gives the I/O error's text.
std::expected<platform::LockFile, std::string> lock_cache_across_processes(
    const std::filesystem::path& data_dir);

// The same lock taken shared, for work that only reads: other readers may hold it at the same
// time, a writer (which holds it exclusively) never. Where the lock file cannot be opened for
// writing (a read-only file system, a file or directory without write permission) it is opened
// for reading, which a shared lock needs no more than; none when there is no lock file and none
// can be made (also when the directory does not exist): then nothing can hold the lock, and the
// reader goes on without. Other failures give the I/O error's text.
std::expected<std::optional<platform::LockFile>, std::string> lock_cache_for_reading(
    const std::filesystem::path& data_dir);

}  // namespace yelt::workspace_cache
