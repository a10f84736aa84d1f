#include "workspace_cache/cache_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::workspace_cache {
namespace {

using platform::UniqueFd;

std::unexpected<std::string> last_error() {
    return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        content = content.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

std::expected<UniqueFd, std::string> open_for_writing(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        return last_error();
    }
    return fd;
}

std::expected<void, std::string> rename_onto(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    return {};
}

std::expected<void, std::string> flush_directory(const std::filesystem::path& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return last_error();
    }
    return flush(fd.get());
}

bool has_no_hard_links(int error_number) {
    return error_number == EPERM || error_number == EXDEV || error_number == EMLINK ||
           error_number == ENOTSUP || error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// Makes the backup name hold the current file's content without ever holding a partial copy:
// the content gets a second name first, which is then renamed onto the backup.
std::expected<void, std::string> back_up(const ReplacedFile& names) {
    std::filesystem::path staged = names.backup;
    staged += ".pending";
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
        return last_error();
    }
    if (::link(names.current.c_str(), staged.c_str()) != 0) {
        if (!has_no_hard_links(errno)) {
            return last_error();
        }
        auto content = read_whole_file(names.current);
        if (!content) {
            return std::unexpected(content.error());
        }
        auto copy = open_for_writing(staged);
        if (!copy) {
            return std::unexpected(copy.error());
        }
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
        if (auto written = write_all(copy->get(), bytes); !written) {
            return written;
        }
        if (auto flushed = flush(copy->get()); !flushed) {
            return flushed;
        }
    }
    return rename_onto(staged, names.backup);
}

}  // namespace

bool file_attributes_readable(const std::filesystem::path& path) {
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return last_error();
    }
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) != 0) {
        return last_error();
    }
    std::string content;
    // The size is a hint: the file is read to its end whatever it turns out to hold.
    std::size_t capacity =
        attributes.st_size > 0 ? static_cast<std::size_t>(attributes.st_size) : 0;
    content.resize(capacity + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

std::expected<void, std::string> replace_file(const ReplacedFile& names,
                                              std::span<const std::uint8_t> content) {
    auto pending = open_for_writing(names.pending);
    if (!pending) {
        return std::unexpected(pending.error());
    }
    if (auto written = write_all(pending->get(), content); !written) {
        return written;
    }
    if (auto flushed = flush(pending->get()); !flushed) {
        return flushed;
    }
    if (file_attributes_readable(names.current)) {
        if (auto backed_up = back_up(names); !backed_up) {
            return backed_up;
        }
    }
    if (auto renamed = rename_onto(names.pending, names.current); !renamed) {
        return renamed;
    }
    return flush_directory(names.current.parent_path());
}

std::expected<bool, int> remove_file_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return std::unexpected(errno);
}

}  // namespace yelt::workspace_cache
