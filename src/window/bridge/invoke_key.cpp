/*
 * Draws 16 bytes from the kernel's random source and writes each as two hexadecimal digits, which
 * gives a key of 32 characters.
 */
#include "window/bridge/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace yelt::window {

std::string new_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so each round requests only the rest and
    // stores it behind those already filled.
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) {
            // Without a random key pages could be impersonated; refuse to run.
            std::fputs("the system random source is unavailable\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (auto byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 0x0f]);
    }
    return key;
}

}  // namespace yelt::window
