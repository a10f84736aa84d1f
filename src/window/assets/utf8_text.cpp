/*
 * Checks and repairs UTF-8 by cutting one piece at a time off the front of the input. Both public
 * functions share sequence_length, whose sign tells a well-formed sequence from an ill-formed
 * prefix and whose size is how far to advance. That size is at least one, so the loops end, and
 * they call it only while bytes remain, since it reads the first byte unchecked.
 */
#include "window/assets/utf8_text.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or, when it is not one,
// the negated length of its maximal ill-formed prefix (at least one byte), after Unicode's
// "maximal subpart" practice.
long sequence_length(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return 1;
    }
    long length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so these
    // leads, like stray continuation bytes, fall through to -1.
    if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        // Only the second byte has narrower limits: they shut out overlong forms after E0 and F0,
        // surrogates after ED, and values above U+10FFFF after F4.
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    } else {
        return -1;
    }
    for (long i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) {
            return -i;
        }
        const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        const bool fits =
            i == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
        if (!fits) {
            // The byte that does not fit is left for the next call: E2 82 41 gives -2, so
            // utf8_lossy writes one U+FFFD and then keeps the "A".
            return -i;
        }
    }
    return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const long length = sequence_length(bytes);
        if (length > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(length)));
            bytes.remove_prefix(static_cast<std::size_t>(length));
        } else {
            out.append(replacement_character);
            bytes.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return out;
}

bool is_utf8(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const long length = sequence_length(bytes);
        if (length < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

}  // namespace yelt::window
