#include "platform/durable_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/blocking_check.hpp"
#include "platform/folder_flush.hpp"

namespace yelt::platform {
namespace {

// A folder this process made durable: the file it was, the parent it stood in and the parent's
// change time as of the flush that put its name on the disk. Every change to a folder's names (a
// name made, removed or renamed in or out) moves its change time, so while the parent is the same
// file with the same change time, the folder's path still names the entry that flush made
// durable. A folder removed and made again (with its old inode or not) or renamed away and back
// has changed its parent. The folder's own change time is not kept: each file made in it moves
// that time, and its entry in the parent is the parent's to show.
struct DurableFolder {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t parent_device = 0;
    ino_t parent_inode = 0;
    std::int64_t parent_changed_seconds = 0;
    long parent_changed_nanoseconds = 0;
    // Its parent could not be flushed (platform/folder_flush.hpp): the walk ends here.
    bool walk_ends = false;

    bool same_entry(const DurableFolder& other) const {
        return device == other.device && inode == other.inode &&
               parent_device == other.parent_device && parent_inode == other.parent_inode &&
               parent_changed_seconds == other.parent_changed_seconds &&
               parent_changed_nanoseconds == other.parent_changed_nanoseconds;
    }
};

// A folder as it stands now, by its path, and whether its parent's change time can tell a later
// change from what stands now (see later_changes_show).
struct StandingFolder {
    std::string path;
    uid_t owner = 0;
    DurableFolder folder;
    bool parent_settled = false;
};

// The folders this process has made durable, by path. Durability is a fact of the disk, not of
// one command, so the memo is the process's: every save, export and cache write shares it.
class DurableFolderMemo {
  public:
    static DurableFolderMemo& instance() {
        static DurableFolderMemo memo;
        return memo;
    }

    // The folder as it was remembered when it is still the entry that was flushed.
    std::optional<DurableFolder> still_flushed(const StandingFolder& standing) const {
        std::lock_guard guard(lock_);
        const auto known = folders_.find(standing.path);
        if (known == folders_.end() || !known->second.same_entry(standing.folder)) {
            return std::nullopt;
        }
        return known->second;
    }

    // Remembers the folders whose parents were flushed; one whose parent's change time could not
    // show a later change is walked again next time.
    void add(const std::vector<StandingFolder>& walked) {
        std::lock_guard guard(lock_);
        for (const auto& each : walked) {
            if (each.parent_settled) {
                folders_.insert_or_assign(each.path, each.folder);
            } else {
                folders_.erase(each.path);
            }
        }
    }

    void clear() {
        std::lock_guard guard(lock_);
        folders_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, DurableFolder> folders_;
};

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

std::int64_t in_nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * nanoseconds_per_second + time.tv_nsec;
}

// A file system stamps a change with the coarse clock cut to its own step (a nanosecond on most,
// ten milliseconds on exFAT, a second or two on older ones), so a change in the same step as the
// last one leaves the same change time. How long after `now` every change shows as a time later
// than `changed` (0: already). The step is read from the time itself; whole seconds are taken
// for FAT's two.
std::int64_t nanoseconds_until_later_changes_show(const timespec& changed, const timespec& now) {
    std::int64_t step = 1;
    if (changed.tv_nsec == 0) {
        step = 2 * nanoseconds_per_second;
    } else {
        while (changed.tv_nsec % (step * 10) == 0) {
            step *= 10;
        }
    }
    return std::max<std::int64_t>(0, in_nanoseconds(changed) + step - in_nanoseconds(now));
}

// A parent changed within the clock's present step is waited for, a few milliseconds, so the
// flush that follows can be trusted; a longer step (a FAT volume's seconds) is not, and the
// folder is walked again next time.
constexpr std::int64_t longest_wait_for_a_step = 20'000'000;

// Whether every change to the folder's parent after the flush that follows will move the change
// time remembered with it. The coarse clock moves in ticks, so it is looked at again every
// millisecond until it has moved past the step.
bool later_changes_show(const DurableFolder& folder) {
    const timespec changed{static_cast<time_t>(folder.parent_changed_seconds),
                           folder.parent_changed_nanoseconds};
    constexpr std::chrono::milliseconds poll{1};
    for (std::int64_t waited = 0;; waited += std::chrono::nanoseconds(poll).count()) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const std::int64_t wait = nanoseconds_until_later_changes_show(changed, now);
        if (wait == 0) {
            return true;
        }
        if (waited + wait > longest_wait_for_a_step) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
}

// The folder at `path` (links resolved) and its parent as they stand; on failure the error
// number. Taken before the parent is flushed, so what the flush makes durable is no older than
// what is remembered.
std::expected<StandingFolder, int> stand_of(const std::filesystem::path& path) {
    struct stat status {};
    struct stat parent {};
    if (::stat(path.c_str(), &status) != 0 || ::stat(path.parent_path().c_str(), &parent) != 0) {
        return std::unexpected(errno);
    }
    StandingFolder standing;
    standing.path = path.native();
    standing.owner = status.st_uid;
    standing.folder = DurableFolder{status.st_dev, status.st_ino,         parent.st_dev,
                                    parent.st_ino, parent.st_ctim.tv_sec, parent.st_ctim.tv_nsec};
    return standing;
}

// A folder that cannot be flushed here is as durable as it can be made.
std::expected<void, std::string> flushed(const std::filesystem::path& directory) {
    if (auto flush = flush_folder_at(directory); !flush) {
        return std::unexpected(os_error_text(flush.error()));
    }
    return {};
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
    std::vector<StandingFolder> walked;
    // Every level is looked at: a folder renamed away and back higher up the chain is no more the
    // entry flushed than one at the bottom.
    for (auto at = real; at.has_relative_path(); at = at.parent_path()) {
        auto standing = stand_of(at);
        if (!standing) {
            return std::unexpected(os_error_text(standing.error()));
        }
        if (standing->owner != user) {
            break;
        }
        if (const auto known = memo.still_flushed(*standing)) {
            if (known->walk_ends) {
                break;
            }
            continue;
        }
        standing->parent_settled = later_changes_show(standing->folder);
        const auto flush = flush_folder_at(at.parent_path(), FolderNames::stood);
        if (!flush) {
            return std::unexpected(os_error_text(flush.error()));
        }
        if (*flush == FolderFlush::cannot_be_flushed) {
            standing->folder.walk_ends = true;  // as durable as it can be made
            walked.push_back(std::move(*standing));
            break;
        }
        walked.push_back(std::move(*standing));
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
    std::vector<StandingFolder> made;
    for (auto each = missing.rbegin(); each != missing.rend(); ++each) {
        const auto real = std::filesystem::canonical(*each, error);
        if (error) {
            return std::unexpected(os_error_text(error));
        }
        auto standing = stand_of(real);
        if (!standing) {
            return std::unexpected(os_error_text(standing.error()));
        }
        standing->parent_settled = later_changes_show(standing->folder);
        YELT_TRY(flushed(real.parent_path()));
        made.push_back(std::move(*standing));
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
