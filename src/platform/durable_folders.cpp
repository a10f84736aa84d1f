#include "platform/durable_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/blocking_check.hpp"
#include "platform/folder_flush.hpp"

namespace yelt::platform {
namespace {

// A folder this process made durable, by its path and the file it was then: a folder removed and
// made again under the same path is another file, whose name may not be on the disk.
struct DurableFolder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;

    auto operator<=>(const DurableFolder&) const = default;
};

// The folders this process has made durable. Durability is a fact of the disk, not of one
// command, so the memo is the process's: every save, export and cache write shares it.
class DurableFolderMemo {
  public:
    static DurableFolderMemo& instance() {
        static DurableFolderMemo memo;
        return memo;
    }

    bool contains(const DurableFolder& folder) const {
        std::lock_guard guard(lock_);
        return folders_.contains(folder);
    }

    void add(const std::vector<DurableFolder>& folders) {
        std::lock_guard guard(lock_);
        folders_.insert(folders.begin(), folders.end());
    }

    void clear() {
        std::lock_guard guard(lock_);
        folders_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::set<DurableFolder> folders_;
};

// A folder that cannot be flushed here is as durable as it can be made.
std::expected<void, std::string> flushed(const std::filesystem::path& directory) {
    if (auto flush = flush_folder_at(directory); !flush) {
        return std::unexpected(os_error_text(flush.error()));
    }
    return {};
}

std::expected<DurableFolder, std::string> identify(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return DurableFolder{folder.native(), status.st_dev, status.st_ino};
}

}  // namespace

std::expected<void, std::string> flush_folder(const std::filesystem::path& directory) {
    assert_blocking_allowed("flush_folder");
    return flushed(directory);
}

std::expected<void, std::string> make_folder_durable(const std::filesystem::path& folder) {
    assert_blocking_allowed("make_folder_durable");
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    auto& memo = DurableFolderMemo::instance();
    const uid_t user = ::geteuid();
    std::vector<DurableFolder> walked;
    for (auto at = real; at.has_relative_path(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0) {
            return std::unexpected(os_error_text(errno));
        }
        if (status.st_uid != user) {
            break;
        }
        DurableFolder known{at.native(), status.st_dev, status.st_ino};
        if (memo.contains(known)) {
            break;
        }
        const auto flush = flush_folder_at(at.parent_path(), FolderNames::stood);
        if (!flush) {
            return std::unexpected(os_error_text(flush.error()));
        }
        walked.push_back(std::move(known));
        if (*flush == FolderFlush::cannot_be_flushed) {
            break;  // as durable as it can be made
        }
    }
    // Only a whole walk is remembered: after a failure the next call starts again.
    memo.add(walked);
    return {};
}

std::expected<void, std::string> make_directories_durably(const std::filesystem::path& directory) {
    assert_blocking_allowed("make_directories_durably");
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto at = directory; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
        if (error || at == at.parent_path()) {
            break;
        }
        missing.push_back(at);
    }
    std::filesystem::create_directories(directory, error);
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    // From the topmost new directory down: each new name is on the disk once its parent is
    // flushed, and the parent of the topmost one stood before and is made durable as one.
    std::vector<DurableFolder> made;
    for (auto each = missing.rbegin(); each != missing.rend(); ++each) {
        YELT_TRY(flushed(each->parent_path()));
        const auto real = std::filesystem::canonical(*each, error);
        if (error) {
            return std::unexpected(os_error_text(error));
        }
        made.push_back(YELT_TRY(identify(real)));
    }
    auto standing = missing.empty() ? directory : missing.back().parent_path();
    YELT_TRY(make_folder_durable(standing.empty() ? std::filesystem::path(".") : standing));
    DurableFolderMemo::instance().add(made);
    return {};
}

void forget_durable_folders() {
    DurableFolderMemo::instance().clear();
}

}  // namespace yelt::platform
