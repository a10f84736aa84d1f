#pragma once

// Percent-encoding and decoding of URL components, and the UTF-8 repair that URL parsing
// needs: text arrives as bytes and is read as UTF-8, with invalid sequences replaced by U+FFFD.

#include <string>
#include <string_view>

namespace yelt::url {

// The byte sets that each URL component escapes; each set names the bytes that are written as
// "%XX". Every set escapes the C0 controls and every byte above 0x7E.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, writing every byte of `set` as '%' and two upper-case hex digits.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Replaces every "%XX" with two hex digits by its byte; a '%' not followed by two hex digits
// stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// percent_decode followed by repair_utf8: the decoded text as UTF-8, with U+FFFD for every
// invalid sequence, as request paths and query components are read.
std::string percent_decode_utf8(std::string_view input);

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8 and written back, each invalid sequence (maximal subpart) replaced by
// U+FFFD. A leading byte order mark is kept.
std::string repair_utf8(std::string_view bytes);

}  // namespace yelt::url
