#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/percent_encoding.hpp"
#include "common/url_parser.hpp"
#include "common/utf8.hpp"

namespace yelt::url {
namespace {

bool is_tab_or_newline(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Whether one of the eight bytes of `word` is at or above 0x80 or below 0x0E, the range that
// holds tab, line feed and carriage return; neither kind of byte can be passed over unread.
bool needs_a_look(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t below = (word - kOnes * 0x0E) & ~word & kHighBits;
    return ((word & kHighBits) | below) != 0;
}

// The slow way, for the inputs that need a change: tabs and newlines out, then UTF-8 repaired.
std::string_view cleaned(std::string_view input, std::string& storage) {
    std::string kept;
    kept.reserve(input.size());
    for (const char c : input) {
        if (!is_tab_or_newline(static_cast<unsigned char>(c)))
            kept.push_back(c);
    }
    storage = yelt::is_valid_utf8(kept) ? std::move(kept) : repair_utf8(kept);
    return storage;
}

}  // namespace

std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
    if (trim) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
            input.remove_prefix(1);
        }
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
            input.remove_suffix(1);
        }
    }
    // One pass that looks for tabs and newlines and checks the UTF-8 at once; the input is
    // returned unchanged unless it has either fault.
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::size_t at = 0;
    while (at < size) {
        if (size - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + at, sizeof word);
            if (!needs_a_look(word)) {
                at += 8;
                continue;
            }
        }
        // The eight bytes that needed a look (or the last few) one at a time; a sequence may
        // reach past them.
        const std::size_t stop = std::min(size, at + 8);
        while (at < stop) {
            const unsigned char lead = bytes[at];
            if (lead < 0x80) {
                if (is_tab_or_newline(lead))
                    return cleaned(input, storage);
                ++at;
                continue;
            }
            // Two-byte sequences, the most common non-ASCII ones, are checked here.
            if (lead >= 0xC2 && lead <= 0xDF && size - at >= 2 && (bytes[at + 1] & 0xC0) == 0x80) {
                at += 2;
                continue;
            }
            const std::size_t length = utf8_sequence_length(bytes + at, size - at);
            if (length == 0)
                return cleaned(input, storage);
            at += length;
        }
    }
    return input;
}

}  // namespace yelt::url
