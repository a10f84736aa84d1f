#pragma once

// Percent-encoding and decoding of URL components, and the UTF-8 repair that URL parsing
// needs: text arrives as bytes and is read as UTF-8, with invalid sequences replaced by U+FFFD.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace yelt::url {

// The byte sets that each URL component escapes; each set names the bytes that are written as
// "%XX". Every set escapes the C0 controls and every byte above 0x7E.
enum class EncodeSet {
    C0Control,     // https://url.spec.whatwg.org/#c0-control-percent-encode-set
    Fragment,      // https://url.spec.whatwg.org/#fragment-percent-encode-set
    Query,         // https://url.spec.whatwg.org/#query-percent-encode-set
    SpecialQuery,  // https://url.spec.whatwg.org/#special-query-percent-encode-set
    Path,          // https://url.spec.whatwg.org/#path-percent-encode-set
    Userinfo,      // https://url.spec.whatwg.org/#userinfo-percent-encode-set
    Component,     // https://url.spec.whatwg.org/#component-percent-encode-set
    FormUrlencoded,  // https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
};

namespace detail {

constexpr bool is_one_of(unsigned char byte, std::string_view bytes) {
    return bytes.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Whether `byte` is in `set`; each set is a superset of the one before it, except Fragment.
constexpr bool encodes(unsigned char byte, EncodeSet set) {
    const bool c0 = byte < 0x20 || byte > 0x7E;
    const bool fragment = c0 || is_one_of(byte, " \"<>`");
    const bool query = c0 || is_one_of(byte, " \"#<>");
    const bool special_query = query || byte == '\'';
    const bool path = query || is_one_of(byte, "?^`{}");
    const bool userinfo = path || is_one_of(byte, "/:;=@[\\]^|");
    const bool component = userinfo || is_one_of(byte, "$%&+,");
    const bool form = component || is_one_of(byte, "!'()~");
    switch (set) {
        case EncodeSet::C0Control:
            return c0;
        case EncodeSet::Fragment:
            return fragment;
        case EncodeSet::Query:
            return query;
        case EncodeSet::SpecialQuery:
            return special_query;
        case EncodeSet::Path:
            return path;
        case EncodeSet::Userinfo:
            return userinfo;
        case EncodeSet::Component:
            return component;
        case EncodeSet::FormUrlencoded:
            return form;
    }
    return true;
}

}  // namespace detail

bool in_encode_set(unsigned char byte, EncodeSet set);

// What each byte is to a scan over a run of input: a byte that ends the run, a byte written as
// "%XX", or (neither bit) a byte copied as it is. One look at a table per byte.
struct ScanTable {
    static constexpr std::uint8_t kStop = 1;
    static constexpr std::uint8_t kEncode = 2;
    static constexpr std::size_t kMostListedStops = 8;
    std::array<std::uint8_t, 256> bits{};
    // The stop bytes themselves, when there are no more than kMostListedStops of them, so that
    // find_stop can compare many bytes with each at once; stop_count is 0 otherwise.
    std::array<unsigned char, kMostListedStops> stops{};
    std::size_t stop_count = 0;
};

// The table that escapes `set` and ends a run at any byte of `stops`.
constexpr ScanTable scan_table(EncodeSet set, std::string_view stops = {}) {
    ScanTable table;
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        std::uint8_t bits = 0;
        if (detail::is_one_of(byte, stops))
            bits |= ScanTable::kStop;
        else if (detail::encodes(byte, set))
            bits |= ScanTable::kEncode;
        table.bits[value] = bits;
    }
    if (!stops.empty() && stops.size() <= ScanTable::kMostListedStops) {
        // The places past the stops repeat the first, so that all of them can be compared.
        table.stop_count = stops.size();
        for (std::size_t i = 0; i < ScanTable::kMostListedStops; ++i)
            table.stops[i] = static_cast<unsigned char>(stops[i < stops.size() ? i : 0]);
    }
    return table;
}

// Appends `input` from `from` on to `out`, escaping the bytes that `table` escapes, up to the
// first stop byte. Returns the position of that byte, or input.size() when there is none.
inline std::size_t percent_encode_until(std::string& out, std::string_view input, std::size_t from,
                                        const ScanTable& table) {
    constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    const auto* const bytes = reinterpret_cast<const unsigned char*>(input.data());
    const std::uint8_t* const bits = table.bits.data();
    const std::size_t size = input.size();
    std::size_t at = from;
    while (true) {
        // The bytes copied as they are go to `out` a run at a time; the run is looked for four
        // bytes a round, with one test of the bound.
        const std::size_t run = at;
        for (; at + 4 <= size; at += 4) {
            if ((bits[bytes[at]] | bits[bytes[at + 1]] | bits[bytes[at + 2]] |
                 bits[bytes[at + 3]]) != 0) {
                break;
            }
        }
        while (at < size && bits[bytes[at]] == 0) ++at;
        out.append(input.data() + run, at - run);
        if (at == size || (bits[bytes[at]] & ScanTable::kStop) != 0)
            return at;
        const char escaped[3] = {'%', kHexDigits[bytes[at] >> 4], kHexDigits[bytes[at] & 0x0F]};
        out.append(escaped, sizeof escaped);
        ++at;
    }
}

// The position of the first stop byte of `table` at or after `from`, or input.size().
std::size_t find_stop(std::string_view input, std::size_t from, const ScanTable& table);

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

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (common/utf8.hpp).
using yelt::repair_utf8;

}  // namespace yelt::url
