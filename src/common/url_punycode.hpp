#pragma once

// Punycode (RFC 3492), the encoding of internationalised domain labels after "xn--".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace yelt::url {

// The most bytes the Punycode form of `count` code points takes: a delimiter, and for each code
// point at most eleven digits (a 32-bit delta shrinks at least tenfold with each digit).
constexpr std::size_t punycode_room(std::size_t count) {
    return 11 * count + 1;
}

// Writes the Punycode form of `code_points` from `out` on, which must have punycode_room() bytes
// of room, and returns the end of what it wrote; nullptr when the arithmetic would overflow.
char* punycode_encode_to(std::u32string_view code_points, char* out);

namespace punycode_detail {

inline constexpr std::uint32_t kBase = 36;
inline constexpr std::uint32_t kTMin = 1;
inline constexpr std::uint32_t kTMax = 26;
inline constexpr std::uint32_t kInitialBias = 72;
inline constexpr std::uint32_t kInitialN = 0x80;
inline constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Writes `q`, what is left of a delta, as Punycode digits from the one whose k is `k` on.
char* write_delta_from(std::uint32_t q, std::uint32_t k, std::uint32_t bias, char* out);

// The first delta of a label, which the initial bias gives the thresholds tmin, tmin, then
// tmax. Its first two quotients by 35 both come from the delta itself, not one from the other.
constexpr char* compute_first_delta(std::uint32_t q, char* out) {
    static_assert(kInitialBias >= 2 * kBase && kInitialBias + kTMax <= 3 * kBase);
    constexpr std::uint32_t kRadix = kBase - kTMin;
    if (q < kTMin) {
        *out++ = kDigits[q];
        return out;
    }
    const std::uint32_t q1 = (q - kTMin) / kRadix;
    *out++ = kDigits[q - kRadix * q1];  // tmin + (q - tmin) % 35
    if (q1 < kTMin) {
        *out++ = kDigits[q1];
        return out;
    }
    // ((q - tmin) / 35 - tmin) / 35, in one division.
    const std::uint32_t q2 = (q - kTMin - kRadix * kTMin) / (kRadix * kRadix);
    *out++ = kDigits[q1 - kRadix * q2];
    if (q2 < kTMax) {
        *out++ = kDigits[q2];
        return out;
    }
    return write_delta_from(q2, 3 * kBase, kInitialBias, out);
}

// The digits of the smaller first deltas, looked up: those below this limit, which take at
// most three digits, the last of them "a". Each entry holds the digits and then their count.
inline constexpr std::uint32_t kFirstDeltaTableSize = 1 + 35 + 35 * 35;
inline constexpr auto kFirstDeltaTable = [] {
    std::array<std::array<char, 4>, kFirstDeltaTableSize> table{};
    for (std::uint32_t q = 0; q < kFirstDeltaTableSize; ++q) {
        char digits[4] = {};
        const char* const end = compute_first_delta(q, digits);
        for (int i = 0; i < 3; ++i) table[q][i] = digits[i];
        table[q][3] = static_cast<char>(end - digits);
    }
    return table;
}();

// Writes the first delta of a label; needs one byte of room past its digits.
inline char* write_first_delta(std::uint32_t q, char* out) {
    if (q >= kFirstDeltaTableSize)
        return compute_first_delta(q, out);
    const std::array<char, 4>& entry = kFirstDeltaTable[q];
    std::memcpy(out, entry.data(), entry.size());
    return out + entry[3];
}

}  // namespace punycode_detail

// The digits of a label of `length` code points of which only one is not basic: `c`, with
// `index` code points before it. Its delta is its distance from the initial n for each place
// it could take, plus the code points before it. The room and the result are as for
// punycode_encode_to.
inline char* punycode_write_single_delta(char32_t c, std::size_t length, std::size_t index,
                                         char* out) {
    using namespace punycode_detail;
    const std::uint64_t delta = std::uint64_t{c - kInitialN} * length + std::uint64_t{index};
    if (delta > UINT32_MAX)
        return nullptr;
    return write_first_delta(static_cast<std::uint32_t>(delta), out);
}

// Writes what follows the basic code points of `code_points` and their delimiter in its
// Punycode form: the digits that place the other code points. `basic` is how many of them are
// basic (below U+0080). The room and the result are as for punycode_encode_to.
char* punycode_write_deltas(std::u32string_view code_points, std::size_t basic, char* out);

// Appends the Punycode form of `code_points` to `out`. False (with `out` in any state) when the
// arithmetic would overflow, which only very long labels can make it do.
bool punycode_encode(std::u32string_view code_points, std::string& out);

// The code points that `encoded` (the text after "xn--", in lower case) stands for, replacing
// `out`; false when it is not valid Punycode.
bool punycode_decode(std::string_view encoded, std::u32string& out);

// The same into `out`, which has room for `room` code points, with their number in `count`;
// false also when they would not fit.
bool punycode_decode_to(std::string_view encoded, char32_t* out, std::size_t room,
                        std::size_t& count);

}  // namespace yelt::url
