/*
 * Scans UTF-8 text byte by byte and stops at the first control character; empty text has none.
 */
#include "sign_in/control_characters.hpp"

namespace yelt::sign_in {

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where `char` is signed, bytes from 0x80 up would be negative and pass for C0 controls
        // without this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        // C1 controls are "\xc2\x80" to "\xc2\x9f" in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace yelt::sign_in
