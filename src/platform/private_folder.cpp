#include "platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/try.hpp"
#include "platform/relative_open.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::platform {
namespace {

constexpr mode_t private_folder_mode = 0700;
constexpr mode_t group_and_other = 0077;

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Creates `folder` with mode 0700 after its missing parents; a folder that exists already, or
// that another process makes meanwhile, is left as it is.
std::expected<void, std::error_code> make_missing(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), private_folder_mode) == 0 || errno == EEXIST) {
        return {};
    }
    if (errno != ENOENT || !folder.has_relative_path()) {
        return std::unexpected(last_error());
    }
    YELT_TRY(make_missing(folder.parent_path()));
    if (::mkdir(folder.c_str(), private_folder_mode) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
    }
    return {};
}

// Sets the mode of the very file `held` refers to (an O_PATH descriptor, which fchmod does not
// take): through its /proc/self/fd link, which leads to that file whatever its name shows now.
std::expected<void, std::error_code> change_mode(int held, mode_t mode) {
    const std::string link = "/proc/self/fd/" + std::to_string(held);
    if (::chmod(link.c_str(), mode) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

struct DirectoryCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// Opens the directory `held` refers to for reading, through ".", so that its name is not looked
// up again.
std::expected<DirectoryStream, std::error_code> read_directory(int held) {
    const int fd = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    // The stream owns the descriptor once it is made.
    DirectoryStream stream(::fdopendir(fd));
    if (!stream) {
        const auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    return stream;
}

}  // namespace

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
    YELT_TRY(make_missing(folder.lexically_normal()));
    // Looked at and changed through one descriptor: the folder whose mode is changed is the one
    // whose status was read. A link the member made in its place is followed, once.
    UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held) {
        return std::unexpected(last_error());
    }
    struct stat status {};
    if (::fstat(held.get(), &status) != 0) {
        return std::unexpected(last_error());
    }
    // An earlier version made it 0755; mkdir's own mode is only what the umask lets through.
    if ((status.st_mode & 07777) != private_folder_mode) {
        YELT_TRY(change_mode(held.get(), private_folder_mode));
    }
    return {};
}

std::expected<void, std::error_code> keep_tree_private(const std::filesystem::path& folder) {
    std::error_code first;
    auto note = [&first](std::error_code error) {
        if (error && !first) {
            first = error;
        }
    };
    UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return std::unexpected(last_error());
    }
    // Each entry is opened relative to its folder's descriptor without following a link, looked
    // at through that descriptor and changed through it, and a folder is read through it: no
    // name is looked up between the look and the change, so an entry swapped for a link
    // meanwhile leaves the link's target as it was. Only the folders on the way down are open.
    std::vector<DirectoryStream> walk;
    walk.push_back(YELT_TRY(read_directory(root.get())));
    while (!walk.empty()) {
        errno = 0;
        const dirent* entry = ::readdir(walk.back().get());
        if (entry == nullptr) {
            note(errno != 0 ? last_error() : std::error_code());
            walk.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        auto held = open_relative(::dirfd(walk.back().get()), name, O_PATH);
        if (!held) {
            // Removed since the folder was read: nothing is left to keep private.
            if (held.error() != std::errc::no_such_file_or_directory) {
                note(held.error());
            }
            continue;
        }
        struct stat status {};
        if (::fstat(held->get(), &status) != 0) {
            note(last_error());
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            continue;
        }
        if ((status.st_mode & group_and_other) != 0) {
            if (auto changed = change_mode(held->get(), status.st_mode & 07700); !changed) {
                note(changed.error());
            }
        }
        if (S_ISDIR(status.st_mode)) {
            // A folder its owner may not read is left unread, as before.
            if (auto below = read_directory(held->get())) {
                walk.push_back(std::move(*below));
            } else if (below.error() != std::errc::permission_denied) {
                note(below.error());
            }
        }
    }
    if (first) {
        return std::unexpected(first);
    }
    return {};
}

}  // namespace yelt::platform
