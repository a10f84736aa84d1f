/*
 * Converts text between UTF-8 and UTF-16 little-endian, rejecting malformed input instead of
 * repairing it. Each direction takes one code point at a time, validates it, and appends it in the
 * other encoding, so the push helpers do no checking of their own. Any error discards the whole
 * result, while empty input gives an empty one.
 */
#include "common/utf16le.hpp"

namespace yelt {
namespace {

// Decodes one code point at the front of text; none when the sequence is not well-formed.
std::optional<char32_t> next_code_point(std::string_view& text) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    // Reads the first byte unconditionally, so text must not be empty; the loop in utf8_to_utf16le
    // ensures that.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        // The minimum is the smallest value that needs this length. It exposes overlong forms: C0
        // 80 decodes to 0, which is below 0x80.
        length = 2, value = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Must come before the loop, which reads up to `length` bytes without looking at the size.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte(i) & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return std::nullopt;
    }
    // The view advances only once the sequence has passed every test.
    text.remove_prefix(length);
    return value;
}

// Low byte first. The unit must be at most 0xffff, as higher bits would be lost.
void push_unit(std::vector<std::uint8_t>& out, char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

void push_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> utf8_to_utf16le(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Two bytes per input byte is enough for all lengths: ASCII doubles, while longer sequences
    // need no more than that.
    out.reserve(text.size() * 2);
    while (!text.empty()) {
        const auto cp = next_code_point(text);
        if (!cp) {
            return std::nullopt;
        }
        if (*cp < 0x10000) {
            push_unit(out, *cp);
        } else {
            // U+1F600 leaves offset 0xF600, whose upper bits 0x3D give D83D and whose lower ten
            // bits 0x200 give DE00.
            const char32_t offset = *cp - 0x10000;
            push_unit(out, 0xd800 + (offset >> 10));
            push_unit(out, 0xdc00 + (offset & 0x3ff));
        }
    }
    return out;
}

std::optional<std::string> utf16le_to_utf8(std::span<const std::uint8_t> blob) {
    if (blob.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    // Only a starting size: a unit from U+0800 up takes three bytes in UTF-8, so the string may
    // still grow.
    out.reserve(blob.size());
    // Reading i + 1 stays in range because the size is known to be even here.
    const auto unit = [&](std::size_t i) -> char32_t {
        return blob[i] | (blob[i + 1] << 8);
    };
    for (std::size_t i = 0; i < blob.size(); i += 2) {
        const char32_t first = unit(i);
        // A low surrogate is valid only as the second half of a pair, and the pair branch below
        // consumes those.
        if (first >= 0xdc00 && first <= 0xdfff) {
            return std::nullopt;
        }
        if (first >= 0xd800 && first <= 0xdbff) {
            if (i + 2 >= blob.size()) {
                return std::nullopt;
            }
            const char32_t second = unit(i + 2);
            if (second < 0xdc00 || second > 0xdfff) {
                return std::nullopt;
            }
            push_utf8(out, 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00));
            // Skips the second unit of the pair, on top of the loop's own step.
            i += 2;
        } else {
            push_utf8(out, first);
        }
    }
    return out;
}

}  // namespace yelt
