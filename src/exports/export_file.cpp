#include "exports/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/failure.hpp"
#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "common/try.hpp"
#include "exports/export_messages.hpp"
#include "exports/export_name.hpp"
#include "exports/export_temporaries.hpp"
#include "exports/pending_export.hpp"
#include "platform/durable_folders.hpp"
#include "platform/secure_random.hpp"
#include "platform/unique_fd.hpp"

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

// Writes the export under `name` in the folder; when that name is taken, under the collision
// names that `suffixes` hands out, one after the other, until one of them is free or `suffixes`
// has none left (the last name's error then answers). A collision name that is taken only when
// the file gets its name (a dangling link, or another export in the same moment) counts as
// taken. The bytes are written once, waiting for a name, and given the first free name; a
// failure leaves nothing under any name.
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
    PendingExport pending(directory.get(), bytes);
    if (auto written = pending.write(); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    for (;;) {
        auto placed = pending.place(target);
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
