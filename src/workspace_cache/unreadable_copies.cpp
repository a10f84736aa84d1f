#include "workspace_cache/unreadable_copies.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/os_error.hpp"
#include "common/sha256.hpp"
#include "common/try.hpp"
#include "platform/durable_folders.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/known_sealed_files.hpp"
#include "workspace_cache/sealed_format.hpp"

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

// What a copy is to a set-aside that has to remove some: copies go in this order.
enum class CopyKind {
    repeated,          // a newer copy holds the same file
    opens,             // the key the vault holds now opens it
    not_read,          // it cannot be read now, so nothing tells whether it would open
    opens_under_none,  // read whole, and the key the vault holds now does not open it
};

// What tells one copy from another: its identity, and a digest of its bytes where it can be read.
struct CopyLook {
    std::optional<FileStamp> stamp;
    std::optional<Sha256Digest> digest;
    bool opens = false;
};

CopyLook look_at(const UnreadableCopy& copy, std::string_view scope, const CacheKey& key) {
    CopyLook look{file_stamp(copy.path), std::nullopt, false};
    if (auto content = read_whole_file(copy.path)) {
        look.digest = sha256(*content);
        look.opens = open_sealed_workspace(key, scope, std::move(*content)).has_value();
    }
    return look;
}

// The same inode, or the same bytes (by their SHA-256 digests).
bool same_file(const CopyLook& one, const CopyLook& other) {
    const bool same_inode = one.stamp && other.stamp && one.stamp->device == other.stamp->device &&
                            one.stamp->inode == other.stamp->inode;
    return same_inode || (one.digest && other.digest && *one.digest == *other.digest);
}

// The copies, oldest first, with the sealed file's last, to remove so that no more than
// max_unreadable_copies stay, in the order they go. The sealed file's copy is never among them.
// Only a set-aside beyond the bound reads the copies.
std::vector<std::filesystem::path> copies_to_remove(const std::vector<UnreadableCopy>& copies,
                                                    std::string_view scope, const CacheKey& key) {
    if (copies.size() <= max_unreadable_copies) {
        return {};
    }
    std::vector<CopyLook> looks;
    looks.reserve(copies.size());
    for (const auto& copy : copies) {
        looks.push_back(look_at(copy, scope, key));
    }
    const auto kind_of = [&](std::size_t index) {
        for (std::size_t newer = index + 1; newer < looks.size(); ++newer) {
            if (same_file(looks[index], looks[newer])) {
                return CopyKind::repeated;
            }
        }
        if (looks[index].opens) {
            return CopyKind::opens;
        }
        return looks[index].digest ? CopyKind::opens_under_none : CopyKind::not_read;
    };
    // By kind, then oldest first.
    std::vector<std::pair<CopyKind, std::size_t>> order;
    for (std::size_t index = 0; index + 1 < copies.size(); ++index) {
        order.emplace_back(kind_of(index), index);
    }
    std::ranges::sort(order);
    order.resize(copies.size() - max_unreadable_copies);
    std::vector<std::filesystem::path> paths;
    for (const auto& [kind, index] : order) {
        paths.push_back(copies[index].path);
    }
    return paths;
}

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

std::expected<void, std::string> set_aside_unreadable(const WorkspaceFiles& files,
                                                      std::string_view scope, const CacheKey& key) {
    auto copies = YELT_TRY(unreadable_copies(files));
    const auto kept = std::ranges::find_if(copies, SameAsSealed(files.sealed));
    if (kept != copies.end()) {
        // The copy that is the sealed file counts as the newest, so it is never one removed.
        std::rotate(kept, kept + 1, copies.end());
    } else {
        const std::uint64_t number = copies.empty() ? 1 : copies.back().number + 1;
        auto copy = unreadable_copy_path(files, number);
        YELT_TRY(keep_copy(files.sealed, copy, staged_copy_path(files)));
        copies.push_back({number, std::move(copy)});
    }
    for (const auto& path : copies_to_remove(copies, scope, key)) {
        // Removing is only trimming: a copy that cannot go (made immutable, say) stays and costs
        // its space, never the save, and no other copy goes in its place.
        (void)remove_file_if_present(path);
    }
    return platform::flush_folder(files.sealed.parent_path());
}

}  // namespace yelt::workspace_cache
