/*
 * Pushes a whole span through write(2), cutting what was taken off the front until nothing is
 * left.
 */
#include "platform/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/blocking_check.hpp"

namespace yelt::platform {

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    assert_blocking_allowed("write_all");
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (written == 0) {
            return std::unexpected(std::error_code(EIO, std::generic_category()));
        }
        // When 4 of 10 bytes are taken, the next write starts at the fifth with 6 left; an empty
        // span never reaches write.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace yelt::platform
