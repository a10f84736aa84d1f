/*
 * Opens, removes and links files by name relative to a directory descriptor. Each function checks
 * the name's form before any system call, so a single component cannot lead out of its directory.
 * Failures come back as error codes.
 */
#include "platform/relative_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/blocking_check.hpp"

namespace yelt::platform {
namespace {

std::error_code code(int value) {
    return {value, std::generic_category()};
}

bool is_single_component(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end at the
    // "/".
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_absolute_path(std::string_view name) {
    return name.starts_with('/') && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_relative(std::optional<int> directory,
                                                       std::string_view name, int flags,
                                                       mode_t create_mode) {
    assert_blocking_allowed("open_relative");
    if (directory ? !is_single_component(name) : !is_absolute_path(name)) {
        return std::unexpected(code(EINVAL));
    }
    // A string_view need not end in a NUL, which openat requires. The check above has ruled out an
    // inner NUL that would cut the name short.
    std::string terminated(name);
    int fd = 0;
    do {
        // AT_FDCWD has no effect on an absolute path. O_NOFOLLOW covers only the last component,
        // so links earlier in such a path are still followed.
        fd = ::openat(directory.value_or(AT_FDCWD), terminated.c_str(),
                      flags | O_NOFOLLOW | O_CLOEXEC, create_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(code(errno));
    }
    return UniqueFd(fd);
}

std::expected<void, std::error_code> remove_if_same(int directory, std::string_view name,
                                                    int opened) {
    assert_blocking_allowed("remove_if_same");
    if (!is_single_component(name)) {
        return std::unexpected(code(EINVAL));
    }
    std::string terminated(name);
    struct stat held {};
    struct stat named {};
    if (::fstat(opened, &held) != 0 ||
        ::fstatat(directory, terminated.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(code(errno));
    }
    // Inode numbers are unique only within one device, so both must match.
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return std::unexpected(code(ESTALE));
    }
    // unlinkat refuses a directory without AT_REMOVEDIR, and with it removes only an empty one.
    int flags = S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(directory, terminated.c_str(), flags) != 0) {
        return std::unexpected(code(errno));
    }
    return {};
}

std::expected<void, std::error_code> link_open_file(int fd, int directory, std::string_view name) {
    assert_blocking_allowed("link_open_file");
    if (!is_single_component(name)) {
        return std::unexpected(code(EINVAL));
    }
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    const std::string terminated(name);
    // Without AT_SYMLINK_FOLLOW, linkat would act on the /proc link itself instead of the open
    // file.
    if (::linkat(AT_FDCWD, held.c_str(), directory, terminated.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return std::unexpected(code(errno));
    }
    return {};
}

}  // namespace yelt::platform
