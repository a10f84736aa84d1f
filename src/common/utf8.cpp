/*
 * Validates UTF-8 and repairs it, both by stepping through the text with utf8_sequence_length, the
 * one place that knows which sequences are well-formed. The validator stops at the first bad
 * sequence, while the repair replaces it and continues behind it.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace yelt {

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // Runs of ASCII are the common case: check eight bytes at a time.
        if (at + 8 <= size) {
            std::uint64_t word = 0;
            // Copying into a word avoids an unaligned read. The mask then tests the top bit of all
            // eight bytes, so byte order does not matter.
            std::memcpy(&word, bytes + at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const std::size_t length = utf8_sequence_length(bytes + at, size - at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t available,
                                 std::size_t* invalid_length) {
    if (available == 0) {
        if (invalid_length != nullptr)
            *invalid_length = 0;
        return 0;
    }
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    // The well-formed sequences of the Unicode standard (table 3-7).
    std::size_t length = 0;
    // The bounds apply to the second byte. Raising the lower one after E0 and F0 excludes overlong
    // forms; reducing the upper one after ED excludes surrogates, and after F4 values past
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        // Reached for stray continuation bytes and for C0, C1 and F5 to FF, which start no
        // sequence.
        if (invalid_length != nullptr)
            *invalid_length = 1;
        return 0;
    }
    // Only the second byte has a narrower range; the others are any continuation byte.
    std::size_t seen = 1;
    while (seen < length && seen < available && bytes[seen] >= low && bytes[seen] <= high) {
        low = 0x80;
        high = 0xBF;
        ++seen;
    }
    if (seen == length)
        return length;
    // `seen` counts the bytes that were still acceptable. E2 82 41 gives 2, so the 41 is read
    // again as its own character; ED A0 80 gives 1.
    if (invalid_length != nullptr)
        *invalid_length = seen;
    return 0;
}

std::string repair_utf8(std::string_view bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t invalid = 0;
        const std::size_t length =
            utf8_sequence_length(reinterpret_cast<const unsigned char*>(bytes.data()) + pos,
                                 bytes.size() - pos, &invalid);
        if (length == 0) {
            out.append(replacement);
            // `invalid` is at least 1 here because bytes remain, so the loop moves forward on
            // every pass.
            pos += invalid;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace yelt
