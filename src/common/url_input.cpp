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

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether the eight bytes of `word` are plain: ASCII other than tab, line feed and carriage
// return (all below 0x0E), or two-byte UTF-8 sequences. `pending` is the high bit of the first
// byte when the word before ended in a lead byte, whose continuation this word must start with;
// it is updated for the word after. False leaves the word to be read one byte at a time.
bool is_plain_word(std::uint64_t word, std::uint64_t& pending) {
    const std::uint64_t high = word & kHighBits;
    const std::uint64_t below = (word - kOnes * 0x0E) & ~word & kHighBits;
    if (below != 0)
        return false;
    if (high == 0)
        return pending == 0;
    // Bits 6 and 5 of each byte, moved to its high bit.
    const std::uint64_t bit6 = (word << 1) & kHighBits;
    const std::uint64_t bit5 = (word << 2) & kHighBits;
    const std::uint64_t leads = high & bit6 & ~bit5;   // 110xxxxx
    const std::uint64_t continuations = high & ~bit6;  // 10xxxxxx
    // No longer lead bytes, no overlong lead (0xC0 and 0xC1 have none of bits 1 to 4 set), and
    // each continuation right after a lead.
    const std::uint64_t long_leads = high & bit6 & bit5;
    const std::uint64_t lead_bits = ((word & (kOnes * 0x1E)) + kOnes * 0x7F) & kHighBits;
    if ((long_leads | (leads & ~lead_bits)) != 0 || continuations != ((leads << 8) | pending))
        return false;
    pending = leads >> 56;
    return true;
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
    std::uint64_t pending = 0;
    while (at < size) {
        if (size - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + at, sizeof word);
            if (is_plain_word(word, pending)) {
                at += 8;
                continue;
            }
        }
        // The eight bytes that needed a look (or the last few) one at a time, from the lead
        // byte that the word before ended in, if any; a sequence may reach past them.
        if (pending != 0) {
            --at;
            pending = 0;
        }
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
    if (pending != 0)
        return cleaned(input, storage);  // a lead byte at the very end
    return input;
}

}  // namespace yelt::url
