#include "exports/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "exports/export_messages.hpp"
#include "exports/export_name.hpp"
#include "platform/secure_random.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace yelt::exports {
namespace {

using platform::UniqueFd;

std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

std::expected<std::filesystem::path, std::string> export_folder(const window::PathResolver& paths) {
    auto downloads = paths.download_dir();
    if (!downloads) {
        return fail(no_downloads_folder_message);
    }
    return *downloads / export_folder_name;
}

std::expected<void, std::string> create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    return {};
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

// Why writing an export failed, and whether a file was left behind.
struct WriteFailure {
    std::string text;
    bool file_created;
};

// Creates the file, refusing any name that is taken (a link included), writes all the bytes and
// flushes them to the disk.
std::expected<void, WriteFailure> write_new_file(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        return std::unexpected(WriteFailure{os_error_text(errno), false});
    }
    if (auto written = platform::write_all(fd.get(), bytes); !written) {
        return std::unexpected(WriteFailure{os_error_text(written.error()), true});
    }
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) {
            return std::unexpected(WriteFailure{os_error_text(errno), true});
        }
    }
    return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The collision suffix; a failing random source answers with its system error text.
std::expected<std::string, std::string> random_suffix() {
    std::array<std::uint8_t, 8> value{};
    if (auto filled = platform::fill_secure_random(value); !filled) {
        return std::unexpected(os_error_text(filled.error()));
    }
    return hex_lower(value);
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
    auto folder = export_folder(paths);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (auto created = create_folder(*folder); !created) {
        return std::unexpected(created.error());
    }
    auto target = *folder / name;
    if (exists_following_links(target)) {
        const auto since_1970 = now.time_since_epoch();
        if (since_1970.count() < 0) {
            return fail(clock_before_1970_message);
        }
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_1970);
        target = *folder / collision_name(name, std::to_string(millis.count()));
    }
    if (auto written = write_new_file(target, bytes_of(content)); !written) {
        return std::unexpected(std::move(written.error().text));
    }
    return target.string();
}

std::expected<std::string, std::string> write_binary_export(const window::PathResolver& paths,
                                                            std::string_view name,
                                                            std::span<const std::uint8_t> bytes) {
    auto folder = export_folder(paths);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (bytes.size() > max_export_bytes) {
        return fail(bytes_too_large_message);
    }
    if (!is_valid_export_name(name)) {
        return fail(invalid_name_message);
    }
    if (auto created = create_folder(*folder); !created) {
        return std::unexpected(created.error());
    }
    auto target = *folder / name;
    if (exists_following_links(target)) {
        auto suffix = random_suffix();
        if (!suffix) {
            return std::unexpected(std::move(suffix.error()));
        }
        target = *folder / collision_name(name, *suffix);
    }
    if (auto written = write_new_file(target, bytes); !written) {
        if (written.error().file_created) {
            (void)::unlink(target.c_str());
        }
        return std::unexpected(std::move(written.error().text));
    }
    return target.string();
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
