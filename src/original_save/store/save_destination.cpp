#include "original_save/store/save_destination.hpp"

#include <fcntl.h>

#include <string_view>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/records/windows_file_name.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {
namespace {

// A directory of the walk must be a directory on a local file system.
std::expected<void, std::string> check_walked_directory(int fd) {
    YELT_TRY(read_file_identity(fd, /*directory_expected=*/true));
    auto network = platform::is_on_network_file_system(fd);
    if (!network || *network) {
        return fail(messages::not_mounted_local);
    }
    return {};
}

}  // namespace

std::expected<DirectoryChain, std::string> validate_save_destination(
    const std::filesystem::path& path) {
    std::string_view text = path.native();
    if (!text.starts_with('/')) {
        return fail(messages::not_absolute);
    }
    // Two leading slashes are how a network share is written on systems that have them; Linux
    // reads them as the root, but such a path was not meant for a local directory.
    if (text.starts_with("//") && !text.starts_with("///")) {
        return fail(messages::not_local_drive);
    }
    DirectoryChain chain;
    chain.path = path;
    auto root = platform::open_relative(std::nullopt, "/", O_PATH | O_DIRECTORY);
    if (!root) {
        return fail(messages::drive_unavailable);
    }
    YELT_TRY(check_walked_directory(root->get()));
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
        if (!validate_windows_filename(name)) {
            return fail(messages::invalid_directory);
        }
        auto next = platform::open_relative(chain.directory(), name, O_PATH);
        if (!next) {
            return fail(messages::directory_unavailable);
        }
        YELT_TRY(check_walked_directory(next->get()));
        chain.names.emplace_back(name);
        chain.handles.push_back(std::move(*next));
    }
    return chain;
}

}  // namespace yelt::original_save
