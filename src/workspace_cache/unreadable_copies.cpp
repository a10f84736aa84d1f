#include "workspace_cache/unreadable_copies.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/durable_folders.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/known_sealed_files.hpp"

namespace yelt::workspace_cache {
namespace {

std::string first_copy_name(const WorkspaceFiles& files) {
    return files.sealed.filename().string() + std::string(unreadable_sealed_suffix);
}

// The number of the copy that a directory entry's name names; none for any other name (the
// staged name of a copy, another scope's or another file's, a number with leading zeros, or one
// too large to have a successor).
std::optional<std::uint64_t> copy_number(std::string_view name, std::string_view first) {
    if (name == first) {
        return 1;
    }
    if (!name.starts_with(first) || name.size() < first.size() + 2 || name[first.size()] != '.') {
        return std::nullopt;
    }
    const auto digits = name.substr(first.size() + 1);
    if (digits.front() == '0') {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 2 ||
        number == std::numeric_limits<std::uint64_t>::max()) {
        return std::nullopt;
    }
    return number;
}

// Where a copy's content gets its second name before it is renamed onto the copy's own: one name
// for all of a scope's copies, so the next set-aside replaces what a crash left there.
std::filesystem::path staged_copy_path(const WorkspaceFiles& files) {
    std::filesystem::path path = unreadable_copy_path(files, 1);
    path += backup_pending_suffix;
    return path;
}

// Tells whether a name leads to the sealed file, or to a file of the same bytes (a copy written
// where there are no hard links). The sealed file is read at most once; a file that cannot be
// read is the same only by inode.
class SameAsSealed {
  public:
    explicit SameAsSealed(const std::filesystem::path& sealed)
        : sealed_(sealed), stamp_(file_stamp(sealed)) {}

    bool operator()(const UnreadableCopy& copy) {
        const auto stamp = file_stamp(copy.path);
        if (!stamp_ || !stamp || stamp->size != stamp_->size) {
            return false;
        }
        if (stamp->device == stamp_->device && stamp->inode == stamp_->inode) {
            return true;
        }
        if (!content_) {
            content_ = read_whole_file(sealed_);
        }
        const auto other = read_whole_file(copy.path);
        return *content_ && other && **content_ == *other;
    }

  private:
    const std::filesystem::path& sealed_;
    std::optional<FileStamp> stamp_;
    std::optional<std::expected<std::string, std::string>> content_;
};

}  // namespace

std::filesystem::path unreadable_copy_path(const WorkspaceFiles& files, std::uint64_t number) {
    std::string name = first_copy_name(files);
    if (number > 1) {
        name += '.';
        name += std::to_string(number);
    }
    return files.sealed.parent_path() / name;
}

std::expected<std::vector<UnreadableCopy>, std::string> unreadable_copies(
    const WorkspaceFiles& files) {
    const auto first = first_copy_name(files);
    std::vector<UnreadableCopy> copies;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(files.sealed.parent_path(), error), end;
         !error && entry != end; entry.increment(error)) {
        if (const auto number = copy_number(entry->path().filename().string(), first)) {
            copies.push_back({*number, entry->path()});
        }
    }
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    std::ranges::sort(copies, {}, &UnreadableCopy::number);
    return copies;
}

std::expected<void, std::string> set_aside_unreadable(const WorkspaceFiles& files) {
    auto copies = YELT_TRY(unreadable_copies(files));
    const auto kept = std::ranges::find_if(copies, SameAsSealed(files.sealed));
    if (kept != copies.end()) {
        // The copy that is the sealed file counts as the newest, so it is never the one removed.
        std::rotate(kept, kept + 1, copies.end());
    } else {
        const std::uint64_t number = copies.empty() ? 1 : copies.back().number + 1;
        auto copy = unreadable_copy_path(files, number);
        YELT_TRY(keep_copy(files.sealed, copy, staged_copy_path(files)));
        copies.push_back({number, std::move(copy)});
    }
    for (std::size_t oldest = 0; oldest + max_unreadable_copies < copies.size(); ++oldest) {
        if (auto removed = remove_file_if_present(copies[oldest].path); !removed) {
            return std::unexpected(os_error_text(removed.error()));
        }
    }
    return platform::flush_folder(files.sealed.parent_path());
}

}  // namespace yelt::workspace_cache
