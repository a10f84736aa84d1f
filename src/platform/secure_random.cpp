/*
 * Loops over getrandom until the caller's buffer is full; the vector form sizes its storage first
 * and then runs the same loop, so both fail alike.
 */
#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "common/try.hpp"

namespace yelt::platform {

std::expected<void, std::error_code> fill_secure_random(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // A request may be met in part: if 256 of 300 bytes arrive, the next call asks for 44.
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::error_code> secure_random_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    YELT_TRY(fill_secure_random(bytes));
    return bytes;
}

}  // namespace yelt::platform
