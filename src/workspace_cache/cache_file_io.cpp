#include "workspace_cache/cache_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/durable_folders.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {
namespace {

using platform::UniqueFd;

std::unexpected<std::string> last_error() {
    return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> content) {
    if (auto written = platform::write_all(fd, content); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    return {};
}

// Reads until `into` is full or the file ends; how many bytes it read.
std::expected<std::size_t, std::string> read_into(int fd, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::read(fd, into.data() + filled, into.size() - filled);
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
    return filled;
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

// Creates (or truncates) the file and writes the content whole, flushed to the disk; the open
// file on success.
std::expected<UniqueFd, std::string> write_flushed_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> content) {
    auto file = YELT_TRY(open_for_writing(path));
    YELT_TRY(write_all(file.get(), content));
    YELT_TRY(flush(file.get()));
    return file;
}

std::expected<void, std::string> copy_whole_file(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
    auto content = YELT_TRY(read_whole_file(from));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                              content.size());
    YELT_TRY(write_flushed_file(to, bytes));
    return {};
}

bool has_no_hard_links(int error_number) {
    return error_number == EPERM || error_number == EXDEV || error_number == EMLINK ||
           error_number == ENOTSUP || error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// Makes the name `copy` hold the content of `current` without ever holding a partial copy: the
// content gets a second name under `staged` first, which is then renamed onto `copy`. A failure
// removes that second name again.
std::expected<void, std::string> copy_by_second_name(const std::filesystem::path& current,
                                                     const std::filesystem::path& copy,
                                                     const std::filesystem::path& staged) {
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
        return last_error();
    }
    auto staged_and_renamed = [&]() -> std::expected<void, std::string> {
        if (::link(current.c_str(), staged.c_str()) != 0) {
            if (!has_no_hard_links(errno)) {
                return last_error();
            }
            YELT_TRY(copy_whole_file(current, staged));
        }
        return rename_onto(staged, copy);
    }();
    if (!staged_and_renamed) {
        (void)::unlink(staged.c_str());
    }
    return staged_and_renamed;
}

std::expected<void, std::string> back_up(const ReplacedFile& names) {
    std::filesystem::path staged = names.backup;
    staged += backup_pending_suffix;
    return copy_by_second_name(names.current, names.backup, staged);
}

// Steps 1 to 3 of replace_file: everything up to the rename that puts the new file in place.
std::expected<void, std::string> put_pending_in_place(const ReplacedFile& names,
                                                      std::span<const std::uint8_t> content,
                                                      BackupStep backup) {
    auto pending = YELT_TRY(write_flushed_file(names.pending, content));
    if (backup == BackupStep::copy_current && file_attributes_readable(names.current)) {
        YELT_TRY(back_up(names));
    }
    // The pending file is still open here, and stays open until after the rename.
    return rename_onto(names.pending, names.current);
}

}  // namespace

bool file_attributes_readable(const std::filesystem::path& path) {
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    // With no header to fill, the answer always holds the content.
    auto content = YELT_TRY(read_file_after_header(path, {}));
    return std::move(content).value_or(std::string());
}

std::expected<std::optional<std::string>, std::string> read_file_after_header(
    const std::filesystem::path& path, std::span<std::uint8_t> header) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return last_error();
    }
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) != 0) {
        return last_error();
    }
    auto header_filled = YELT_TRY(read_into(fd.get(), header));
    if (header_filled < header.size()) {
        return std::nullopt;
    }
    // The size is a hint: the file is read to its end whatever it turns out to hold. The bytes
    // are read straight into the answer's buffer, which is not cleared first.
    const auto file_size = static_cast<std::size_t>(std::max<off_t>(attributes.st_size, 0));
    std::size_t capacity = (file_size > header.size() ? file_size - header.size() : 0) + 1;
    std::string content;
    std::size_t filled = 0;
    std::optional<std::string> error;
    for (;;) {
        content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            auto got = read_into(
                fd.get(), std::span(reinterpret_cast<std::uint8_t*>(data) + filled, size - filled));
            if (got) {
                filled += *got;
            } else {
                error = std::move(got.error());
            }
            return filled;
        });
        if (error) {
            return std::unexpected(std::move(*error));
        }
        if (filled < capacity) {
            return content;
        }
        capacity *= 2;
    }
}

std::expected<void, std::string> replace_file(const ReplacedFile& names,
                                              std::span<const std::uint8_t> content,
                                              BackupStep backup) {
    if (auto placed = put_pending_in_place(names, content, backup); !placed) {
        // Whatever the pending file holds is of no use now, and on a full disk it takes the
        // space that the next save, export or original needs.
        (void)::unlink(names.pending.c_str());
        return placed;
    }
    return platform::flush_folder(names.current.parent_path());
}

std::expected<void, std::string> keep_copy(const std::filesystem::path& current,
                                           const std::filesystem::path& copy,
                                           const std::filesystem::path& staged) {
    return copy_by_second_name(current, copy, staged);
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
