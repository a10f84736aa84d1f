#pragma once

// Punycode (RFC 3492), the encoding of internationalised domain labels after "xn--".

#include <string>
#include <string_view>

namespace yelt::url {

// Appends the Punycode form of `code_points` to `out`. False (with `out` in any state) when the
// arithmetic would overflow, which only very long labels can make it do.
bool punycode_encode(std::u32string_view code_points, std::string& out);

// The code points that `encoded` (the text after "xn--", in lower case) stands for, replacing
// `out`; false when it is not valid Punycode.
bool punycode_decode(std::string_view encoded, std::u32string& out);

}  // namespace yelt::url
