#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace yelt::workspace_cache {

// What tells one version of a file from another: a file renamed into place is another inode,
// and a file changed in place (content, size, links or mode) has another change time, which no
// program can set back.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::time_t changed_seconds = 0;
    long changed_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at the path now (following links); none when it cannot be had.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The sealed files this process put in place or found to open, each with the stamp it had then.
// A save asks it whether the current sealed file is still one of them before it keeps the file
// as the backup; only a file it does not know has to be opened for that. Safe to use from any
// thread; cache work uses it while it holds WorkspaceLock.
class KnownSealedFiles {
  public:
    // Notes the file at the path, as it is now, as one that opens.
    void remember(const std::filesystem::path& path);

    // Notes that the file at the path did not open (it may fail to be read without changing).
    void forget(const std::filesystem::path& path);

    // Whether the file at the path is still the one noted as opening.
    bool opens(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, FileStamp> stamps_;
};

}  // namespace yelt::workspace_cache
