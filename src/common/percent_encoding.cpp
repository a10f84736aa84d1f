#include "common/percent_encoding.hpp"

#include <array>
#include <cstdint>

#include "common/url_chars.hpp"

namespace yelt::url {
namespace {

// One bit per encode set, in the order of EncodeSet.
constexpr std::uint8_t bit(EncodeSet set) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(set));
}

constexpr bool is_one_of(unsigned char byte, std::string_view bytes) {
    return bytes.find(static_cast<char>(byte)) != std::string_view::npos;
}

constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const bool c0 = byte < 0x20 || byte > 0x7E;
        const bool fragment = c0 || is_one_of(byte, " \"<>`");
        const bool query = c0 || is_one_of(byte, " \"#<>");
        const bool special_query = query || byte == '\'';
        const bool path = query || is_one_of(byte, "?^`{}");
        const bool userinfo = path || is_one_of(byte, "/:;=@[\\]^|");
        const bool component = userinfo || is_one_of(byte, "$%&+,");
        const bool form = component || is_one_of(byte, "!'()~");
        std::uint8_t bits = 0;
        if (c0)
            bits |= bit(EncodeSet::C0Control);
        if (fragment)
            bits |= bit(EncodeSet::Fragment);
        if (query)
            bits |= bit(EncodeSet::Query);
        if (special_query)
            bits |= bit(EncodeSet::SpecialQuery);
        if (path)
            bits |= bit(EncodeSet::Path);
        if (userinfo)
            bits |= bit(EncodeSet::Userinfo);
        if (component)
            bits |= bit(EncodeSet::Component);
        if (form)
            bits |= bit(EncodeSet::FormUrlencoded);
        table[value] = bits;
    }
    return table;
}

constexpr auto kEncodeTable = make_encode_table();
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there do not start one.
// When 0, `*invalid_length` receives the length of the maximal subpart to replace.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos,
                                 std::size_t* invalid_length) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80)
        return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        *invalid_length = 1;
        return 0;
    }
    std::size_t seen = 1;
    while (seen <= needed) {
        if (pos + seen >= bytes.size())
            break;
        const auto next = static_cast<unsigned char>(bytes[pos + seen]);
        if (next < lower || next > upper)
            break;
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    if (seen == needed + 1)
        return seen;
    *invalid_length = seen;
    return 0;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kEncodeTable[byte] & bit(set)) != 0;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set)) {
            out.push_back('%');
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
            hex_digit_value(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(input[i + 1]) * 16 +
                                            hex_digit_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::string percent_decode_utf8(std::string_view input) {
    return repair_utf8(percent_decode(input));
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t invalid = 0;
        const std::size_t length = utf8_sequence_length(bytes, pos, &invalid);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string repair_utf8(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t invalid = 0;
        const std::size_t length = utf8_sequence_length(bytes, pos, &invalid);
        if (length == 0) {
            out.append(kReplacement);
            pos += invalid;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace yelt::url
