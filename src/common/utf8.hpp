#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yelt {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate code points, nothing
// past U+10FFFF and no cut sequence. The empty text is well-formed.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed sequence that starts at `bytes` (1 for ASCII), or 0 when the
// `available` bytes there do not start one; then `invalid_length`, when given, receives the
// length of the maximal subpart there, the bytes that one replacement character stands for.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t available,
                                 std::size_t* invalid_length = nullptr);

// The bytes read as UTF-8 and written back, each invalid sequence (maximal subpart) replaced by
// U+FFFD. Well-formed text comes back unchanged, a leading byte order mark included. This is how
// bytes the system hands over (file names, its error texts in a locale that is not UTF-8) are
// made into text.
std::string repair_utf8(std::string_view bytes);

}  // namespace yelt
