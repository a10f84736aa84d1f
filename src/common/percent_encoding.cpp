/*
 * Escapes and decodes URL bytes by table lookup. One table per encode set is built at compile time
 * and shared by the membership test and the encoders, while the search for a stop byte works on a
 * table its caller supplies. Decoding needs no table and yields raw bytes, which a separate step
 * repairs into UTF-8.
 */
#include "common/percent_encoding.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/url_chars.hpp"
#include "common/utf8.hpp"

namespace yelt::url {
namespace {

// Must match the number of EncodeSet enumerators, since their values from 0 to 7 index the tables.
constexpr std::size_t kEncodeSets = 8;

// For each encode set, the table that escapes it and stops nowhere.
constexpr std::array<ScanTable, kEncodeSets> make_encode_tables() {
    std::array<ScanTable, kEncodeSets> tables{};
    for (std::size_t set = 0; set < kEncodeSets; ++set) {
        tables[set] = scan_table(static_cast<EncodeSet>(set));
    }
    return tables;
}

constexpr auto kEncodeTables = make_encode_tables();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kEncodeTables[static_cast<std::size_t>(set)].bits[byte] & ScanTable::kEncode) != 0;
}

// Requires from <= input.size(): the unsigned size - at below would otherwise wrap around and let
// the loop read past the end.
std::size_t find_stop(std::string_view input, std::size_t from, const ScanTable& table) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::size_t at = from;
    if (table.stop_count > 0) {
        // Sixteen bytes a round, each compared with every stop byte at once; the round that
        // holds one is read again below, byte by byte.
        using Bytes = unsigned char __attribute__((vector_size(16)));
        for (; size - at >= sizeof(Bytes); at += sizeof(Bytes)) {
            Bytes chunk;
            std::memcpy(&chunk, bytes + at, sizeof chunk);
            Bytes hits{};
            // Unused places in stops repeat the first stop, so comparing all eight adds no false
            // hits. A matching byte becomes 0xFF in hits, others stay 0.
            for (const unsigned char stop : table.stops)
                hits |= reinterpret_cast<Bytes>(chunk == stop);
            std::uint64_t halves[2];
            std::memcpy(halves, &hits, sizeof halves);
            if ((halves[0] | halves[1]) != 0)
                break;
        }
    }
    const auto stops = [&](std::size_t i) {
        return (table.bits[bytes[i]] & ScanTable::kStop) != 0;
    };
    // Four bytes a round, with one test of the bound.
    for (; at + 4 <= size; at += 4) {
        if (stops(at) || stops(at + 1) || stops(at + 2) || stops(at + 3))
            break;
    }
    while (at < size && !stops(at)) ++at;
    return at;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    // These tables have no stop bytes, so the scan runs to the end and its returned position is
    // not needed.
    percent_encode_until(out, bytes, 0, kEncodeTables[static_cast<std::size_t>(set)]);
}

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding
std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
            hex_digit_value(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(input[i + 1]) * 16 +
                                            hex_digit_value(input[i + 2])));
            // Steps over both digits, so output is never decoded twice: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::string percent_decode_utf8(std::string_view input) {
    // Repair comes after decoding because an escape such as "%FF" is plain ASCII until it is
    // decoded.
    return repair_utf8(percent_decode(input));
}

bool is_valid_utf8(std::string_view bytes) {
    return yelt::is_valid_utf8(bytes);
}

}  // namespace yelt::url
