/*
 * Turns bytes into lowercase hexadecimal text; the overload that returns a string calls the
 * appending one.
 */
#include "common/hex.hpp"

namespace yelt {

void hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
    constexpr char digits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        // The low nibble comes second: 0x0a gives "0a".
        out.push_back(digits[byte & 0x0f]);
    }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_lower(bytes, out);
    return out;
}

}  // namespace yelt
