#pragma once

// Punycode (RFC 3492), the encoding of internationalised domain labels after "xn--".

#include <cstddef>
#include <string>
#include <string_view>

namespace yelt::url {

// The most bytes the Punycode form of `count` code points takes: a delimiter, and for each code
// point at most eleven digits (a 32-bit delta shrinks at least tenfold with each digit).
constexpr std::size_t punycode_room(std::size_t count) {
    return 11 * count + 1;
}

// Writes the Punycode form of `code_points` from `out` on, which must have punycode_room() bytes
// of room, and returns the end of what it wrote; nullptr when the arithmetic would overflow.
char* punycode_encode_to(std::u32string_view code_points, char* out);

// Writes what follows the basic code points of `code_points` and their delimiter in its
// Punycode form: the digits that place the other code points. `basic` is how many of them are
// basic (below U+0080). The room and the result are as for punycode_encode_to.
char* punycode_write_deltas(std::u32string_view code_points, std::size_t basic, char* out);

// Appends the Punycode form of `code_points` to `out`. False (with `out` in any state) when the
// arithmetic would overflow, which only very long labels can make it do.
bool punycode_encode(std::u32string_view code_points, std::string& out);

// The code points that `encoded` (the text after "xn--", in lower case) stands for, replacing
// `out`; false when it is not valid Punycode.
bool punycode_decode(std::string_view encoded, std::u32string& out);

}  // namespace yelt::url
