/*
 * Turns the host text of a URL into its kind and its serialized form. Brackets select the IPv6
 * parser, an opaque host is only checked and percent-encoded, and other input is percent-decoded,
 * mapped to an ASCII domain and read as IPv4 if its last label is a number. Addresses pass through
 * a numeric form and are written back from it, so different spellings of one address give the same
 * text. A failure at any step ends the parse with one of the fixed reasons.
 */
#include "common/url_host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "common/percent_encoding.hpp"
#include "common/try.hpp"
#include "common/url_chars.hpp"
#include "common/url_errors.hpp"
#include "common/url_idna.hpp"

namespace yelt::url {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

ParseError error(std::string_view reason) {
    return ParseError{reason};
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix). Values
// above 2^32 are clamped there: they are refused later in any case, and clamping keeps long
// inputs of digits from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    std::uint64_t value = 0;
    // A bare "0x" has no digits left after its prefix and counts as 0, while "08" fails because 8
    // is not an octal digit.
    for (const char c : input) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix)
            return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > kLimit)
            value = kLimit;
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
// Whether the last label of a domain is a number, in which case the whole host must be read
// as an IPv4 address.
bool ends_in_a_number(std::string_view input) {
    // One trailing dot is allowed: "1.2.3.4." is an address too.
    if (input.ends_with('.'))
        input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty())
        return false;
    // Digits are tested apart from the number parser because "09" is all digits yet not valid
    // octal. Such a host must go on to fail as an IPv4 address instead of passing as a domain.
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
    // One trailing dot is allowed: "1.2.3.4." is an address too.
    if (input.size() > 1 && input.ends_with('.'))
        input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = input.find('.', start);
        // A fifth part is refused before it could be written past the array.
        if (count == numbers.size())
            return std::unexpected(error(errors::kInvalidIpv4));
        // For the last part `dot` is npos, and substr clips the resulting huge count to the end of
        // the text.
        const auto number = parse_ipv4_number(input.substr(start, dot - start));
        if (!number)
            return std::unexpected(error(errors::kInvalidIpv4));
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return std::unexpected(error(errors::kInvalidIpv4));
    }
    const std::uint64_t last = numbers[count - 1];
    // The last number fills all the bytes that the earlier ones leave. For "127.1" the count is 2
    // and the limit 2^24, so 1 is accepted and the address becomes 127 * 2^24 + 1, which is
    // 127.0.0.1. A value clamped to 2^32 fails for each possible count.
    if (last >= std::uint64_t{1} << (8 * (5 - count)))
        return std::unexpected(error(errors::kInvalidIpv4));
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
    char text[16];  // "255.255.255.255"
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        if (byte >= 100)
            text[length++] = static_cast<char>('0' + byte / 100);
        // This also holds for bytes from 100 up, so the middle zero of 105 is written.
        if (byte >= 10)
            text[length++] = static_cast<char>('0' + byte / 10 % 10);
        text[length++] = static_cast<char>('0' + byte % 10);
        if (shift > 0)
            text[length++] = '.';
    }
    return std::string(text, length);
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end yields -1, so looking ahead needs no separate bounds checks.
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    const auto fail = [] {
        return std::unexpected(error(errors::kInvalidIpv6));
    };

    // A leading colon is valid only as part of "::". Counting a piece for it means that "::"
    // stands for at least one zero piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return fail();
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8)
            return fail();
        // The colon after a piece is consumed further down, so one found here completes a "::". A
        // second "::" is refused because the lengths of the two gaps could not be told apart.
        if (at(p) == ':') {
            if (compress)
                return fail();
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four digits are taken; a fifth is neither a colon nor a dot and fails below.
        while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return fail();
            // The digits just read were the first decimal number of an embedded IPv4 address, so
            // they are read again in base ten.
            p -= length;
            // The IPv4 part fills two pieces, so it can start at index 6 at the latest.
            if (piece > 6)
                return fail();
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail();
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p))))
                    return fail();
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail();
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255)
                        return fail();
                    ++p;
                }
                // Two decimal numbers share a piece: 192.168 becomes 192 * 256 + 168 = 49320, or
                // c0a8. The index moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return fail();
            // The IPv4 loop ran to the end of the input, so nothing can follow it.
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is refused; "1::" passes because another
            // colon follows.
            if (at(p) == -1)
                return fail();
        } else if (at(p) != -1) {
            return fail();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces written after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::2" the 2 sits at index 2 with `compress` 2 and `piece` 3, so one swap takes
        // it to index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison
    // below keeps the first of several equally long runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // After an earlier piece one colon is already written, so one more completes "::"; at
            // index 0 both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written in any case: 00a0 gives
            // "a0" and 0000 gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::expected<ParsedHost, ParseError> parse_opaque_host(std::string_view input) {
    // An opaque host is neither decoded nor read as IPv4, so "127.1" keeps its spelling.
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(error(errors::kForbiddenHostCodePoint));
        }
    }
    return ParsedHost{Url::HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
std::expected<ParsedHost, ParseError> parse_host(std::string_view input, bool is_opaque) {
    // Brackets are tested before `is_opaque`, so IPv6 addresses are read the same way for both
    // kinds of host.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::unexpected(error(errors::kInvalidIpv6));
        auto address = YELT_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return ParsedHost{Url::HostKind::Ipv6, serialize_ipv6(address)};
    }
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return std::unexpected(error(errors::kMissingHost));

    // The host text is UTF-8 already (the parser repaired it); only a "%" needs decoding.
    std::string decoded;
    // Without a "%" `decoded` stays empty, and the call below then takes `input` itself without a
    // copy.
    if (input.find('%') != std::string_view::npos)
        decoded = percent_decode_utf8(input);
    auto ascii_domain =
        YELT_TRY(domain_to_ascii(decoded.empty() ? input : std::string_view(decoded)));
    // Tested on the decoded and mapped text, so "127.0.0.%31" is recognised as 127.0.0.1. If the
    // IPv4 parser then refuses the host, the error stands and the text is not tried as a domain.
    if (ends_in_a_number(ascii_domain)) {
        auto address = YELT_TRY(parse_ipv4(ascii_domain));
        return ParsedHost{Url::HostKind::Ipv4, serialize_ipv4(address)};
    }
    return ParsedHost{Url::HostKind::Domain, std::move(ascii_domain)};
}

}  // namespace yelt::url
