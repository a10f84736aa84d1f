#include "window/bridge/byte_array_blocks.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

namespace yelt::window {
namespace {

// Tables of 16 entries for byte lookups (pshufb), by digit or by the low half of a byte.
using ByteTable = std::array<std::uint8_t, 16>;

constexpr ByteTable digit_table(unsigned factor) {
    ByteTable table{};
    for (unsigned digit = 0; digit < 10; ++digit) {
        table[digit] = static_cast<std::uint8_t>(digit * factor);
    }
    return table;
}

// Ten times a digit; a hundred times a digit, kept to its low eight bits (an element with a
// hundreds digit above 2 stops the block anyway).
alignas(16) constexpr ByteTable tens_table = digit_table(10);
alignas(16) constexpr ByteTable hundreds_table = digit_table(100);

// By hundreds digit, the largest the last two digits of an element may be: any for 0 and 1,
// 55 for 2, and less than none (-1, as the bytes are compared signed) for 3 and up.
constexpr ByteTable make_below_hundred_limit() {
    ByteTable table{};
    table[0] = 99;
    table[1] = 99;
    table[2] = 55;
    for (unsigned digit = 3; digit < 16; ++digit) {
        table[digit] = 0xFF;
    }
    return table;
}
alignas(16) constexpr ByteTable below_hundred_limit_table = make_below_hundred_limit();

// By the low half of a byte, the white-space character with that low half; entries that are no
// white space hold a byte with the top bit set, which no looked-up byte can equal.
constexpr ByteTable make_space_table() {
    ByteTable table{};
    for (unsigned low = 0; low < 16; ++low) {
        table[low] = static_cast<std::uint8_t>(0x80 | low);
    }
    for (char space : {' ', '\t', '\n', '\r'}) {
        table[static_cast<unsigned>(space) & 0x0F] = static_cast<std::uint8_t>(space);
    }
    return table;
}
alignas(16) constexpr ByteTable space_table = make_space_table();

// For each 8-bit mask, the positions of its set bits, lowest first, as bytes 0-7 (`low`) and
// 8-15 (`high`) of a vector, and how many there are: shuffles that pack the values at those
// positions to the front.
struct PackTable {
    std::array<std::array<std::uint8_t, 8>, 256> low{};
    std::array<std::array<std::uint8_t, 8>, 256> high{};
    std::array<std::uint8_t, 256> counts{};
};
constexpr PackTable make_pack_table() {
    PackTable table;
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint8_t count = 0;
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            if ((mask & (1U << bit)) != 0) {
                table.low[mask][count] = bit;
                table.high[mask][count] = static_cast<std::uint8_t>(bit + 8);
                ++count;
            }
        }
        table.counts[mask] = count;
    }
    return table;
}
alignas(64) constexpr PackTable pack_table = make_pack_table();

}  // namespace

#pragma GCC push_options
#pragma GCC target("ssse3")
namespace ssse3 {
namespace {

// Writes the bytes of `values` whose bits are set in `mask` (16 bits) to `out`, in order.
std::uint8_t* pack16(__m128i values, unsigned mask, std::uint8_t* out) {
    const unsigned low = mask & 0xFF;
    const unsigned high = (mask >> 8) & 0xFF;
    const __m128i low_order =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack_table.low[low].data()));
    const __m128i high_order =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack_table.high[high].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(values, low_order));
    out += pack_table.counts[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(values, high_order));
    return out + pack_table.counts[high];
}

struct Lanes {
    using Vector = __m128i;
    static constexpr std::size_t width = 16;
    static Vector splat(char c) { return _mm_set1_epi8(c); }
    static Vector table(const std::uint8_t* entries) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(entries));
    }
    static Vector load(const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }
    static Vector lookup(Vector table, Vector index) { return _mm_shuffle_epi8(table, index); }
    static Vector add(Vector a, Vector b) { return _mm_add_epi8(a, b); }
    static Vector adds(Vector a, Vector b) { return _mm_adds_epu8(a, b); }
    static Vector sub(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
    static Vector min(Vector a, Vector b) { return _mm_min_epu8(a, b); }
    static Vector max(Vector a, Vector b) { return _mm_max_epu8(a, b); }
    static Vector eq(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    static Vector both(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector either(Vector a, Vector b) { return _mm_or_si128(a, b); }
    // b without a.
    static Vector but_not(Vector a, Vector b) { return _mm_andnot_si128(a, b); }
    static Vector greater(Vector a, Vector b) { return _mm_cmpgt_epi8(a, b); }
    static std::uint32_t bits(Vector a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
    static std::uint8_t* pack(Vector values, std::uint32_t mask, std::uint8_t* out) {
        return pack16(values, mask, out);
    }
};

#include "window/bridge/byte_array_blocks.ipp"

}  // namespace
}  // namespace ssse3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
namespace {

struct Lanes {
    using Vector = __m256i;
    static constexpr std::size_t width = 32;
    static Vector splat(char c) { return _mm256_set1_epi8(c); }
    static Vector table(const std::uint8_t* entries) {
        return _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
    }
    static Vector load(const char* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    static Vector lookup(Vector table, Vector index) { return _mm256_shuffle_epi8(table, index); }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi8(a, b); }
    static Vector adds(Vector a, Vector b) { return _mm256_adds_epu8(a, b); }
    static Vector sub(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
    static Vector min(Vector a, Vector b) { return _mm256_min_epu8(a, b); }
    static Vector max(Vector a, Vector b) { return _mm256_max_epu8(a, b); }
    static Vector eq(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static Vector both(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector either(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector but_not(Vector a, Vector b) { return _mm256_andnot_si256(a, b); }
    static Vector greater(Vector a, Vector b) { return _mm256_cmpgt_epi8(a, b); }
    static std::uint32_t bits(Vector a) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
    }
    static std::uint8_t* pack(Vector values, std::uint32_t mask, std::uint8_t* out) {
        out = ssse3::pack16(_mm256_castsi256_si128(values), mask & 0xFFFF, out);
        return ssse3::pack16(_mm256_extracti128_si256(values, 1), mask >> 16, out);
    }
};

#include "window/bridge/byte_array_blocks.ipp"

}  // namespace
}  // namespace avx2
#pragma GCC pop_options

BlockRun read_blocks_ssse3(const char* p, const char* end, std::uint8_t* out) {
    return ssse3::read_blocks<ssse3::Lanes, true>(p, end, out);
}

BlockRun read_blocks_avx2(const char* p, const char* end, std::uint8_t* out) {
    return avx2::read_blocks<avx2::Lanes, true>(p, end, out);
}

BlockRun skip_blocks_ssse3(const char* p, const char* end) {
    return ssse3::read_blocks<ssse3::Lanes, false>(p, end, nullptr);
}

BlockRun skip_blocks_avx2(const char* p, const char* end) {
    return avx2::read_blocks<avx2::Lanes, false>(p, end, nullptr);
}

}  // namespace yelt::window

#endif
