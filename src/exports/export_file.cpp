#include "exports/export_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "common/failure.hpp"
#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "common/try.hpp"
#include "exports/export_messages.hpp"
#include "exports/export_name.hpp"
#include "platform/durable_folders.hpp"
#include "platform/process_liveness.hpp"
#include "platform/secure_random.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace yelt::exports {
namespace {

using platform::UniqueFd;

std::expected<std::filesystem::path, std::string> export_folder(const window::PathResolver& paths) {
    auto downloads = paths.download_dir();
    if (!downloads) {
        return fail(no_downloads_folder_message);
    }
    return *downloads / export_folder_name;
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

std::expected<void, int> flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return {};
}

// An export is written under a name of this form first and gets its final name only once all of
// its bytes are on the disk, so a crash never leaves part of an export under a name the member
// sees. The process and thread ids make the name one that no other export running now uses
// (each thread writes one export at a time); a name that starts with "." is never an export's
// own name.
constexpr std::string_view temporary_prefix = ".yelt-export-";
constexpr std::string_view temporary_suffix = ".part";

std::string temporary_name(pid_t process, pid_t thread) {
    return std::string(temporary_prefix) + std::to_string(process) + "-" + std::to_string(thread) +
           std::string(temporary_suffix);
}

// The writer's process id in a temporary export's name; none for any other name.
std::optional<pid_t> temporary_writer(std::string_view name) {
    if (!name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return std::nullopt;
    }
    name.remove_prefix(temporary_prefix.size());
    pid_t process = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), process);
    if (error != std::errc() || end == name.data() || *end != '-' || process <= 0) {
        return std::nullopt;
    }
    return process;
}

// Removes the temporary exports that a program which has ended left in the folder (it ended
// while it wrote them). Those of running programs, this one included, are theirs to finish.
void clear_leftover_temporaries(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    DIR* stream = ::fdopendir(listed);  // owns `listed` from here on
    if (stream == nullptr) {
        ::close(listed);
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(stream)) {
        const auto writer = temporary_writer(entry->d_name);
        if (writer && *writer != ::getpid() &&
            platform::process_liveness(*writer) == platform::ProcessLiveness::Exited) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    ::closedir(stream);
    for (const auto& name : leftovers) {
        (void)::unlinkat(folder, name.c_str(), 0);
    }
}

// The temporary file of this thread's export, created new and empty in the folder. One left
// under this very name can only come from an earlier program that had the same ids, so it goes.
std::expected<UniqueFd, int> create_temporary(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            return fd;
        }
        if (errno != EEXIST || attempt > 0) {
            break;
        }
        (void)::unlinkat(folder, name.c_str(), 0);
    }
    return std::unexpected(errno);
}

// Gives the complete temporary file the final name, never replacing anything there (a link
// included, dangling or not). Where the file system cannot refuse a replacement in a rename, the
// file gets the final name as a second link, and then loses the temporary one.
std::expected<void, int> give_final_name(int folder, const std::string& temporary,
                                         const std::string& final_name) {
    if (::renameat2(folder, temporary.c_str(), folder, final_name.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(errno);
    }
    if (::linkat(folder, temporary.c_str(), folder, final_name.c_str(), 0) != 0) {
        return std::unexpected(errno);
    }
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return {};
}

// The export's bytes, written whole and flushed under the temporary name of this thread, waiting
// for their final name; the temporary name goes again with the object.
class TemporaryExport {
  public:
    TemporaryExport(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryExport() {
        if (!name_.empty()) {
            (void)::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    TemporaryExport(const TemporaryExport&) = delete;
    TemporaryExport& operator=(const TemporaryExport&) = delete;

    // Creates the file and writes and flushes every byte; the error number of a failure.
    std::expected<void, int> write(std::span<const std::uint8_t> bytes) {
        auto fd = create_temporary(folder_, name_);
        if (!fd) {
            name_.clear();  // not ours: nothing was created under it
            return std::unexpected(fd.error());
        }
        if (auto written = platform::write_all(fd->get(), bytes); !written) {
            return std::unexpected(written.error().value());
        }
        return flush(fd->get());
    }

    // Moves the file to `final_name` (never replacing anything) and flushes the folder, so the
    // name is on the disk before the export answers. The folder flush that fails takes the final
    // name away again, as the export then answers a failure.
    std::expected<void, int> place(const std::string& final_name) {
        if (auto given = give_final_name(folder_, name_, final_name); !given) {
            return given;
        }
        name_.clear();
        if (auto flushed = flush(folder_); !flushed) {
            (void)::unlinkat(folder_, final_name.c_str(), 0);
            return flushed;
        }
        return {};
    }

  private:
    int folder_;
    std::string name_;
};

// Writes the export under `name` in the folder; when that name is taken, under the collision
// names that `suffixes` hands out, one after the other, until one of them is free or `suffixes`
// has none left (the last name's error then answers). A collision name that is taken only when
// the file gets its name (a dangling link, or another export in the same moment) counts as
// taken. The bytes are written once, under a temporary name, and moved to the first free name;
// a failure leaves nothing under any name.
template <class Suffixes>
std::expected<std::string, std::string> write_under_free_name(const std::filesystem::path& folder,
                                                              std::string_view name,
                                                              std::span<const std::uint8_t> bytes,
                                                              Suffixes&& suffixes) {
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return std::unexpected(os_error_text(errno));
    }
    clear_leftover_temporaries(directory.get());
    std::string target(name);
    const bool requested_is_free = !exists_following_links(folder / target);
    if (!requested_is_free) {
        do {
            target = collision_name(name, YELT_TRY(suffixes()));
        } while (exists_following_links(folder / target));
    }
    TemporaryExport temporary(directory.get(), temporary_name(::getpid(), ::gettid()));
    if (auto written = temporary.write(bytes); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    for (;;) {
        auto placed = temporary.place(target);
        if (placed) {
            return (folder / target).string();
        }
        if (placed.error() != EEXIST || requested_is_free) {
            return std::unexpected(os_error_text(placed.error()));
        }
        do {
            target = collision_name(name, YELT_TRY(suffixes()));
        } while (exists_following_links(folder / target));
    }
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The answer once every collision name that was to be tried is taken.
std::unexpected<std::string> all_names_taken() {
    return std::unexpected(os_error_text(EEXIST));
}

// The collision suffix of a binary export; a failing random source answers with its system error
// text. Only one is handed out: a random name that is taken says something is wrong there.
auto random_suffixes() {
    return [handed_out = false]() mutable -> std::expected<std::string, std::string> {
        if (std::exchange(handed_out, true)) {
            return all_names_taken();
        }
        std::array<std::uint8_t, 8> value{};
        if (auto filled = platform::fill_secure_random(value); !filled) {
            return std::unexpected(os_error_text(filled.error()));
        }
        return hex_lower(value);
    };
}

// The collision suffixes of a text export: the milliseconds since 1970 that `now` reads, then
// each following millisecond, as many as text_collision_names. A clock that stands still or was
// set back meets the names it gave out before, and goes on past them.
auto millisecond_suffixes(std::chrono::system_clock::time_point now) {
    const auto since_1970 = now.time_since_epoch();
    const auto first = std::chrono::duration_cast<std::chrono::milliseconds>(since_1970).count();
    return [since_1970, first,
            tried = std::size_t{0}]() mutable -> std::expected<std::string, std::string> {
        if (since_1970.count() < 0) {
            return fail(clock_before_1970_message);
        }
        if (tried == text_collision_names) {
            return all_names_taken();
        }
        return std::to_string(first + static_cast<std::int64_t>(tried++));
    };
}

}  // namespace

std::expected<std::string, std::string> write_text_export(
    const window::PathResolver& paths, std::string_view name, std::string_view content,
    std::chrono::system_clock::time_point now) {
    if (content.size() > max_export_bytes) {
        return fail(text_too_large_message);
    }
    if (!is_valid_export_name(name)) {
        return fail(invalid_name_message);
    }
    auto folder = YELT_TRY(export_folder(paths));
    YELT_TRY(platform::make_directories_durably(folder));
    return write_under_free_name(folder, name, bytes_of(content), millisecond_suffixes(now));
}

std::expected<std::string, std::string> write_binary_export(const window::PathResolver& paths,
                                                            std::string_view name,
                                                            std::span<const std::uint8_t> bytes) {
    auto folder = YELT_TRY(export_folder(paths));
    if (bytes.size() > max_export_bytes) {
        return fail(bytes_too_large_message);
    }
    if (!is_valid_export_name(name)) {
        return fail(invalid_name_message);
    }
    YELT_TRY(platform::make_directories_durably(folder));
    return write_under_free_name(folder, name, bytes, random_suffixes());
}

std::expected<std::string, std::string> export_text(const window::AppHandle& app,
                                                    const std::string& name,
                                                    const std::string& content) {
    return write_text_export(app.path(), name, content, std::chrono::system_clock::now());
}

std::expected<std::string, std::string> export_binary(const window::AppHandle& app,
                                                      const std::string& name,
                                                      const std::vector<std::uint8_t>& bytes) {
    return write_binary_export(app.path(), name, bytes);
}

}  // namespace yelt::exports
