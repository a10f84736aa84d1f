/*
 * Opens the cache's lock file and waits for an exclusive lock, or a shared one for readers. Both
 * functions move the locked handle out to the caller, whose ownership of it keeps the lock held.
 */
#include "workspace_cache/cache_lock_file.hpp"

#include <cerrno>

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

namespace {

bool refuses_writing(const std::error_code& error) {
    return error.value() == EROFS || error.value() == EACCES || error.value() == EPERM;
}

}  // namespace

std::expected<std::optional<platform::LockFile>, std::string> lock_cache_for_reading(
    const std::filesystem::path& data_dir) {
    const auto path = data_dir / cache_lock_file_name;
    auto file = platform::LockFile::open(path);
    // The second attempt replaces the first result, so the check below judges the latest error. On
    // a read-only file system without a lock file, EROFS leads to a read-only open that fails with
    // ENOENT, and the answer is none.
    if (!file && refuses_writing(file.error())) {
        file = platform::LockFile::open_read_only(path);
    }
    if (!file) {
        if (file.error().value() == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(os_error_text(file.error()));
    }
    if (auto locked = file->lock_shared(); !locked) {
        return std::unexpected(os_error_text(locked.error()));
    }
    return std::move(*file);
}

}  // namespace yelt::workspace_cache
