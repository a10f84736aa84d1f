#include "platform/durable_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/blocking_check.hpp"
#include "platform/unique_fd.hpp"

namespace yelt::platform {

std::expected<void, std::string> flush_folder(const std::filesystem::path& directory) {
    assert_blocking_allowed("flush_folder");
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(os_error_text(errno));
    }
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
    return {};
}

std::expected<void, std::string> make_directories_durably(const std::filesystem::path& directory) {
    assert_blocking_allowed("make_directories_durably");
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto at = directory; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
        if (error || at == at.parent_path()) {
            break;
        }
        missing.push_back(at);
    }
    std::filesystem::create_directories(directory, error);
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    // From the topmost new directory down: each new name is on the disk once its parent is
    // flushed.
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        YELT_TRY(flush_folder(made->parent_path()));
    }
    return {};
}

}  // namespace yelt::platform
