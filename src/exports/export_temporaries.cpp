#include "exports/export_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "platform/process_liveness.hpp"
#include "platform/relative_open.hpp"
#include "platform/secure_random.hpp"
#include "platform/unique_fd.hpp"
#include "platform/writer_lock.hpp"

namespace yelt::exports {
namespace {

constexpr std::string_view temporary_prefix = ".yelt-export-";
constexpr std::string_view temporary_suffix = ".part";
constexpr std::size_t random_digits = 32;

bool is_lower_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The part between the prefix and the suffix of a temporary export's name; none for any other
// name.
std::optional<std::string_view> middle_of(std::string_view name) {
    if (name.size() <= temporary_prefix.size() + temporary_suffix.size() ||
        !name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return std::nullopt;
    }
    return name.substr(temporary_prefix.size(),
                       name.size() - temporary_prefix.size() - temporary_suffix.size());
}

// Whether `name` is a temporary name of this release.
bool is_locked_temporary(std::string_view name) {
    const auto middle = middle_of(name);
    return middle && middle->size() == random_digits &&
           std::all_of(middle->begin(), middle->end(), is_lower_hex_digit);
}

// The writer's process id in a temporary name of the earlier naming; none for any other name.
std::optional<pid_t> earlier_writer(std::string_view name) {
    const auto middle = middle_of(name);
    if (!middle) {
        return std::nullopt;
    }
    pid_t process = 0;
    const char* end_of_middle = middle->data() + middle->size();
    const auto [end, error] = std::from_chars(middle->data(), end_of_middle, process);
    if (error != std::errc() || end == middle->data() || end == end_of_middle || *end != '-' ||
        process <= 0) {
        return std::nullopt;
    }
    return process;
}

// Removes a temporary of this release unless its writer holds it. The claim keeps a writer that
// only now comes to lock the file from using it while it goes.
void remove_unless_held(int folder, const std::string& name) {
    auto opened = platform::open_relative(folder, name, O_RDONLY | O_NONBLOCK);
    if (!opened) {
        return;
    }
    struct stat status {};
    if (::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (platform::claim_if_unheld(opened->get()) == platform::WriterClaim::Claimed) {
        (void)platform::remove_if_same(folder, name, opened->get());
    }
}

std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return names;
    }
    DIR* stream = ::fdopendir(listed);  // owns `listed` from here on
    if (stream == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

}  // namespace

std::expected<std::string, std::error_code> new_temporary_name() {
    std::array<std::uint8_t, random_digits / 2> value{};
    if (auto filled = platform::fill_secure_random(value); !filled) {
        return std::unexpected(filled.error());
    }
    return std::string(temporary_prefix) + hex_lower(value) + std::string(temporary_suffix);
}

void clear_leftover_temporaries(int folder) {
    for (const auto& name : entry_names(folder)) {
        if (is_locked_temporary(name)) {
            remove_unless_held(folder, name);
        } else if (const auto writer = earlier_writer(name);
                   writer && *writer != ::getpid() &&
                   platform::process_liveness(*writer) == platform::ProcessLiveness::Exited) {
            (void)::unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace yelt::exports
