#pragma once

#include <expected>
#include <filesystem>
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
// and purge holds both, this one inside WorkspaceLock, for the whole of its work. The lock ends
// when the returned handle closes, or when the process holding it dies. The directory must
// exist; a failure gives the I/O error's text.
std::expected<platform::LockFile, std::string> lock_cache_across_processes(
    const std::filesystem::path& data_dir);

}  // namespace yelt::workspace_cache
