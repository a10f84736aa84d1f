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

// Sixteen bytes, read as signed: ASCII is 0 to 127, a continuation byte -128 to -65 and a
// two-byte lead byte -62 to -33.
using Chunk = signed char __attribute__((vector_size(16)));
constexpr std::size_t kChunk = sizeof(Chunk);

struct Halves {
    std::uint64_t low;
    std::uint64_t high;
};

Halves halves(Chunk chunk) {
    Halves out;
    std::memcpy(&out, &chunk, sizeof out);
    return out;
}

// Whether the sixteen bytes from `at` are plain: ASCII other than tab, line feed and carriage
// return (all below 0x0E), or two-byte UTF-8 sequences. `pending` is 0xFF when the chunk before
// ended in a lead byte, whose continuation this one must start with; it is updated for the
// chunk after. False leaves the chunk to be read one byte at a time.
bool is_plain_chunk(const unsigned char* at, std::uint64_t& pending) {
    Chunk chunk;
    std::memcpy(&chunk, at, sizeof chunk);
    const Halves looks = halves(chunk < 0x0E);  // below 0x0E, or not ASCII
    if ((looks.low | looks.high) == 0)
        return pending == 0;
    const Chunk continuations = chunk < -64;
    const Chunk leads = (chunk >= -62) & (chunk <= -33);
    const Chunk other = ~((chunk >= 0x0E) | continuations | leads);
    const Halves l = halves(leads);
    const Halves c = halves(continuations);
    const Halves o = halves(other);
    // Each continuation right after a lead, and only there.
    if ((o.low | o.high) != 0 || c.low != ((l.low << 8) | pending) ||
        c.high != ((l.high << 8) | (l.low >> 56))) {
        return false;
    }
    pending = l.high >> 56;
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
        if (size - at >= kChunk && is_plain_chunk(bytes + at, pending)) {
            at += kChunk;
            continue;
        }
        // The bytes that needed a look (or the last few) one at a time, from the lead byte that
        // the chunk before ended in, if any; a sequence may reach past them.
        if (pending != 0) {
            --at;
            pending = 0;
        }
        const std::size_t stop = std::min(size, at + kChunk);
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
