#include "workspace_cache/cache_lock_file.hpp"

#include "common/os_error.hpp"

namespace yelt::workspace_cache {

std::expected<platform::LockFile, std::string> lock_cache_across_processes(
    const std::filesystem::path& data_dir) {
    auto file = platform::LockFile::open(data_dir / cache_lock_file_name);
    if (!file) {
        return std::unexpected(os_error_text(file.error()));
    }
    if (auto locked = file->lock(); !locked) {
        return std::unexpected(os_error_text(locked.error()));
    }
    return std::move(*file);
}

}  // namespace yelt::workspace_cache
