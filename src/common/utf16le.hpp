#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yelt {

// UTF-8 text to UTF-16 little-endian code units, no terminating zero; none for text that is not
// well-formed UTF-8 (overlong forms, surrogate code points, values past U+10FFFF, cut sequences).
std::optional<std::vector<std::uint8_t>> utf8_to_utf16le(std::string_view text);

// The reverse; none for an odd number of bytes or an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::span<const std::uint8_t> blob);

}  // namespace yelt
