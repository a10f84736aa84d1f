#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yelt::platform {

void fill_secure_random(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "yelt: the system random source failed: %s\n",
                         std::strerror(errno));
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> secure_random_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    fill_secure_random(bytes);
    return bytes;
}

}  // namespace yelt::platform
