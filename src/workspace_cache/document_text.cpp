#include "workspace_cache/document_text.hpp"

#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

namespace yelt::workspace_cache {
namespace {

constexpr std::size_t block_size = 64;

// Whether the 64 bytes at `at` are all ASCII.
bool is_ascii_block(const char* at) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < block_size; i += sizeof any) {
        std::uint64_t word = 0;
        std::memcpy(&word, at + i, sizeof word);
        any |= word;
    }
    return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_utf8_document(std::string_view text) {
    // Whole blocks of ASCII are passed over; each stretch from a block with other bytes up to
    // the next block of ASCII goes to the full check. A stretch starts after an ASCII byte and
    // ends before one, where no well-formed sequence can be cut, so the pieces are well-formed
    // exactly when the whole is.
    std::size_t at = 0;
    while (text.size() - at >= block_size) {
        if (is_ascii_block(text.data() + at)) {
            at += block_size;
            continue;
        }
        std::size_t end = at + block_size;
        while (text.size() - end >= block_size && !is_ascii_block(text.data() + end)) {
            end += block_size;
        }
        if (text.size() - end < block_size) {
            end = text.size();
        }
        if (!is_valid_utf8(text.substr(at, end - at))) {
            return false;
        }
        at = end;
    }
    return is_valid_utf8(text.substr(at));
}

}  // namespace yelt::workspace_cache
