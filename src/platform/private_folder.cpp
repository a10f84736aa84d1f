#include "platform/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/try.hpp"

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

}  // namespace

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
    YELT_TRY(make_missing(folder.lexically_normal()));
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return std::unexpected(last_error());
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    // An earlier version made it 0755; mkdir's own mode is only what the umask lets through.
    if ((status.st_mode & 07777) != private_folder_mode &&
        ::chmod(folder.c_str(), private_folder_mode) != 0) {
        return std::unexpected(last_error());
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
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    note(error);
    for (const std::filesystem::recursive_directory_iterator end; !error && walk != end;
         walk.increment(error)) {
        struct stat status {};
        // lstat: a link is never followed, so nothing outside the tree is changed.
        if (::lstat(walk->path().c_str(), &status) != 0) {
            note(last_error());
            continue;
        }
        if (S_ISLNK(status.st_mode) || (status.st_mode & group_and_other) == 0) {
            continue;
        }
        if (::chmod(walk->path().c_str(), status.st_mode & 07700) != 0) {
            note(last_error());
        }
    }
    note(error);
    if (first) {
        return std::unexpected(first);
    }
    return {};
}

}  // namespace yelt::platform
