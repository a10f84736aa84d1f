/*
 * Keeps a stamp for each path whose sealed file is known to open, and compares it with a fresh one
 * when asked. The file is examined before the mutex is taken, so no thread waits on another's disk
 * access.
 */
#include "workspace_cache/known_sealed_files.hpp"

#include <sys/stat.h>

namespace yelt::workspace_cache {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) {
        return std::nullopt;
    }
    return FileStamp{attributes.st_dev, attributes.st_ino, attributes.st_size,
                     attributes.st_ctim.tv_sec, attributes.st_ctim.tv_nsec};
}

void KnownSealedFiles::remember(const std::filesystem::path& path) {
    auto stamp = file_stamp(path);
    std::lock_guard lock(mutex_);
    if (stamp) {
        stamps_[path] = *stamp;
    } else {
        // Without a stamp, an older entry must not go on vouching for the path.
        stamps_.erase(path);
    }
}

void KnownSealedFiles::forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    stamps_.erase(path);
}

bool KnownSealedFiles::opens(const std::filesystem::path& path) const {
    auto stamp = file_stamp(path);
    std::lock_guard lock(mutex_);
    const auto known = stamps_.find(path);
    return stamp && known != stamps_.end() && known->second == *stamp;
}

}  // namespace yelt::workspace_cache
