/*
 * Converts between bytes and Base64 text for the standard and the URL-safe form. One encoder and
 * one decoder do the work for both; the public functions only choose the alphabet and whether
 * padding is used. The decoder looks characters up in reverse tables computed at compile time from
 * the same alphabets the encoder uses, so the two directions cannot drift apart.
 */
#include "common/base64.hpp"

#include <array>

namespace yelt {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t not_in_alphabet = 0xff;

// Maps each character to its position, so in the standard table 'A' gives 0 and '/' gives 63.
// Positions stay below 64 and cannot be mistaken for the 0xff marker.
constexpr std::array<std::uint8_t, 256> reverse(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    table.fill(not_in_alphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto standard_values = reverse(standard_alphabet);
constexpr auto url_values = reverse(url_alphabet);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.push_back(alphabet[(group >> 6) & 0x3f]);
        out.push_back(alphabet[group & 0x3f]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) {
        return out;
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x4d gives
    // the values 19 and 16, so "TQ", and with padding "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) {
        group |= std::uint32_t{bytes[i + 1]} << 8;
    }
    out.push_back(alphabet[(group >> 18) & 0x3f]);
    out.push_back(alphabet[(group >> 12) & 0x3f]);
    if (rest == 2) {
        out.push_back(alphabet[(group >> 6) & 0x3f]);
    }
    if (pad) {
        out.append(3 - rest, '=');
    }
    return out;
}

// Empty text gives an empty vector, not none.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text,
                                                const std::array<std::uint8_t, 256>& values,
                                                bool padded) {
    if (padded) {
        if (text.size() % 4 != 0) {
            return std::nullopt;
        }
        std::size_t padding = 0;
        // Removes at most two signs; a third stays in the text and is refused below, as '=' is in
        // neither alphabet.
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
            ++padding;
        }
        text.remove_suffix(padding);
    }
    // A single character left over carries six bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : text) {
        const std::uint8_t value = values[static_cast<unsigned char>(c)];
        if (value == not_in_alphabet) {
            return std::nullopt;
        }
        // Between characters fewer than eight bits wait here. For "TQ", 19 and then 16 make 1232
        // in 12 bits; the top eight give 0x4d and the low four are zero. "TR" would leave a 1
        // there and be refused at the end.
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // Leftover bits of a final partial group must be zero, or two texts would decode alike.
    if (bits != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, standard_alphabet, true);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_alphabet, false);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return decode(text, standard_values, true);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    return decode(text, url_values, false);
}

}  // namespace yelt
