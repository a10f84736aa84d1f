#include "original_save/save_destination.hpp"

#include <fcntl.h>

#include <string_view>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/save_identity.hpp"
#include "original_save/save_messages.hpp"
#include "original_save/windows_file_name.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {
namespace {

// Which rules a walked directory must pass besides being a directory and not a link.
enum class Rules {
    // A member's chosen destination: on a local file system, its name acceptable to Windows.
    destination,
    // The program's own folder (the cache folder and what lies in it): the folder that the
    // system gives the program, whatever its names and file system.
    program_folder,
};

// A directory of the walk must be a directory, and a destination's on a local file system.
std::expected<void, std::string> check_walked_directory(int fd, Rules rules) {
    YELT_TRY(read_file_identity(fd, /*directory_expected=*/true));
    if (rules == Rules::program_folder) {
        return {};
    }
    auto network = platform::is_on_network_file_system(fd);
    if (!network || *network) {
        return fail(messages::not_mounted_local);
    }
    return {};
}

std::expected<DirectoryChain, std::string> walk_directories(const std::filesystem::path& path,
                                                            Rules rules) {
    std::string_view text = path.native();
    if (!text.starts_with('/')) {
        return fail(messages::not_absolute);
    }
    // Two leading slashes are how a network share is written on systems that have them; Linux
    // reads them as the root, but such a path was not meant for a local directory.
    if (rules == Rules::destination && text.starts_with("//") && !text.starts_with("///")) {
        return fail(messages::not_local_drive);
    }
    DirectoryChain chain;
    chain.path = path;
    auto root = platform::open_relative(std::nullopt, "/", O_PATH | O_DIRECTORY);
    if (!root) {
        return fail(messages::drive_unavailable);
    }
    YELT_TRY(check_walked_directory(root->get(), rules));
    chain.handles.push_back(std::move(*root));

    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view name = text.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            return fail(messages::relative_components);
        }
        if (rules == Rules::destination && !validate_windows_filename(name)) {
            return fail(messages::invalid_directory);
        }
        auto next = platform::open_relative(chain.directory(), name, O_PATH);
        if (!next) {
            return fail(messages::directory_unavailable);
        }
        YELT_TRY(check_walked_directory(next->get(), rules));
        chain.names.emplace_back(name);
        chain.handles.push_back(std::move(*next));
    }
    return chain;
}

}  // namespace

std::expected<DirectoryChain, std::string> validate_save_destination(
    const std::filesystem::path& path) {
    return walk_directories(path, Rules::destination);
}

std::expected<DirectoryChain, std::string> open_program_folder(const std::filesystem::path& path) {
    return walk_directories(path, Rules::program_folder);
}

}  // namespace yelt::original_save
