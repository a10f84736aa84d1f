#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace yelt {

// Appends each byte as exactly two lowercase hexadecimal digits, high nibble first, with no
// separators; an empty sequence appends nothing.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

// The same digits as a new text.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace yelt
