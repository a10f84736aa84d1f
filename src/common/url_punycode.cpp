/*
 * Converts between sequences of code points and Punycode digits. Encoding copies the basic code
 * points, adds the delimiter, then writes one delta per remaining code point, with a shorter path
 * when just one remains. Decoding reads the deltas back and inserts a code point for each. The
 * bias is not part of the text, so both directions must feed adapt and threshold the same values
 * at the same steps. The encoder does not check its output space and relies on the caller to
 * provide punycode_room() bytes.
 */
#include "common/url_punycode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace yelt::url {

using namespace punycode_detail;

namespace {

constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// 36 * delta / (delta + 38) for the values adapt() leaves delta at.
constexpr std::uint32_t kAdaptLimit = ((kBase - kTMin) * kTMax) / 2;
// Covers delta from 0 to 455, so adapt can end in a lookup. The largest entry is 36 * 455 / 493 =
// 33, which fits a byte.
constexpr std::array<std::uint8_t, kAdaptLimit + 1> kAdaptTail = [] {
    std::array<std::uint8_t, kAdaptLimit + 1> table{};
    for (std::uint32_t delta = 0; delta <= kAdaptLimit; ++delta)
        table[delta] = static_cast<std::uint8_t>((kBase - kTMin + 1) * delta / (delta + kSkew));
    return table;
}();

// https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    // A first delta of 70000 with two points becomes 100, then 150 after the next line. That is
    // within the limit, so the result is 36 * 150 / 188 = 28.
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > kAdaptLimit) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + kAdaptTail[delta];
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    // The comparison comes before the subtraction because k - bias is unsigned and would wrap for
    // a small k. With bias 21, k = 36 gives 15; with bias 72, k = 36 and 72 give 1 and k = 108
    // gives 26.
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

// The value of a Punycode digit in lower case, or kBase when `c` is none.
std::uint32_t digit_value(char c) {
    // Upper case letters are not accepted, so the caller has to lower the text first.
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a');
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0') + 26;
    return kBase;
}

// The digits for a label whose code points from `basic` on are not all basic.
[[gnu::noinline]] char* write_all_deltas(std::u32string_view code_points, std::uint32_t basic,
                                         char* out) {
    const auto length = static_cast<std::uint32_t>(code_points.size());
    std::uint32_t handled = basic;
    std::uint32_t n = kInitialN;
    std::uint32_t delta = 0;
    std::uint32_t bias = kInitialBias;
    while (true) {
        // Finds the smallest code point not yet written. One exists as long as the caller passes
        // fewer basic code points than the length, because the loop returns once all are handled.
        std::uint32_t next = kMax;
        for (const char32_t c : code_points) {
            if (c >= n && c < next)
                next = c;
        }
        // Each value skipped between n and next accounts for handled + 1 insertion places. The sum
        // is formed in 64 bits so that overflow can be tested before narrowing. For two U+00FC and
        // nothing else, the first delta is (252 - 128) * 1 = 124.
        const std::uint64_t grown = std::uint64_t{next - n} * (handled + 1) + std::uint64_t{delta};
        if (grown > kMax)
            return nullptr;
        delta = static_cast<std::uint32_t>(grown);
        n = next;
        for (const char32_t c : code_points) {
            // A smaller code point is already in place, so passing it moves the insertion point by
            // one. Reaching zero after the increment means the counter wrapped.
            if (c < n && ++delta == 0)
                return nullptr;
            if (c != n)
                continue;
            out = handled == basic ? write_first_delta(delta, out)
                                   : write_delta_from(delta, kBase, bias, out);
            // The bias after the last code point is never used.
            if (++handled == length)
                return out;
            bias = adapt(delta, handled, handled == basic + 1);
            // Counting restarts after each written code point, so an adjacent repeat of it gets
            // delta 0.
            delta = 0;
        }
        // Every occurrence of n is now written, so the search goes on at the next value, and the
        // place after the last code point is counted too.
        ++delta;
        ++n;
    }
}

}  // namespace

// Writes `q`, what is left of a delta, as Punycode digits from the one whose k is `k` on. The
// thresholds are tmin and tmax for all but at most one digit, and those two divisors are
// constants.
char* punycode_detail::write_delta_from(std::uint32_t q, std::uint32_t k, std::uint32_t bias,
                                        char* out) {
    for (;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        // A digit below its threshold marks the end of the number for the decoder, so earlier
        // digits are written as t + rest, which is at least t. With thresholds of 26, q = 100
        // gives digit 26 + 74 % 10 = 30, then 74 / 10 = 7 as the last digit.
        if (q < t)
            break;
        std::uint32_t rest = q - t;
        if (t == kTMin) {
            q = rest / (kBase - kTMin);
            rest %= kBase - kTMin;
        } else if (t == kTMax) {
            q = rest / (kBase - kTMax);
            rest %= kBase - kTMax;
        } else {
            q = rest / (kBase - t);
            rest %= kBase - t;
        }
        *out++ = kDigits[t + rest];
    }
    *out++ = kDigits[q];
    return out;
}

char* punycode_write_deltas(std::u32string_view code_points, std::size_t basic, char* out) {
    const std::size_t length = code_points.size();
    if (length == basic)
        return out;
    if (length == basic + 1) {
        // The scan has no bounds check: it stops because exactly one code point is not basic, so
        // `basic` must be an accurate count.
        std::size_t index = 0;
        while (code_points[index] < kInitialN) ++index;
        return punycode_write_single_delta(code_points[index], length, index, out);
    }
    return write_all_deltas(code_points, static_cast<std::uint32_t>(basic), out);
}

char* punycode_encode_to(std::u32string_view code_points, char* out) {
    std::size_t basic = 0;
    for (const char32_t c : code_points) {
        if (c < kInitialN) {
            *out++ = static_cast<char>(c);
            ++basic;
        }
    }
    // Without basic code points no delimiter is written, since the decoder does not take a hyphen
    // at index 0 as one.
    if (basic > 0)
        *out++ = '-';
    return punycode_write_deltas(code_points, basic, out);
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.3
bool punycode_encode(std::u32string_view code_points, std::string& out) {
    const std::size_t size = out.size();
    bool encoded = true;
    // The worst case is made available in one step, and writing starts behind the text already
    // there.
    out.resize_and_overwrite(size + punycode_room(code_points.size()),
                             [&](char* data, std::size_t) {
                                 char* const end = punycode_encode_to(code_points, data + size);
                                 encoded = end != nullptr;
                                 // On failure the old length is returned, which drops any digits
                                 // written so far.
                                 return encoded ? static_cast<std::size_t>(end - data) : size;
                             });
    return encoded;
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.2
bool punycode_decode_to(std::string_view encoded, char32_t* out, std::size_t room,
                        std::size_t& count) {
    count = 0;
    const std::size_t delimiter = encoded.rfind('-');
    std::size_t at = 0;
    // The last hyphen separates the basic code points from the digits, so earlier hyphens are
    // literal. A sole hyphen at index 0 stays among the digits and is rejected there.
    if (delimiter != std::string_view::npos && delimiter > 0) {
        if (delimiter > room)
            return false;
        for (const char c : encoded.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= kInitialN)
                return false;
            out[count++] = static_cast<char32_t>(c);
        }
        at = delimiter + 1;
    }
    std::uint32_t n = kInitialN;
    std::uint32_t i = 0;
    std::uint32_t bias = kInitialBias;
    while (at < encoded.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            // The text ended before a digit below its threshold closed the number.
            if (at >= encoded.size())
                return false;
            const std::uint32_t digit = digit_value(encoded[at++]);
            // Dividing instead of multiplying tests that i + digit * w fits in 32 bits without
            // overflowing in the test itself.
            if (digit >= kBase || digit > (kMax - i) / w)
                return false;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMax / (kBase - t))
                return false;
            w *= kBase - t;
        }
        const auto points = static_cast<std::uint32_t>(count + 1);
        // old_i is zero only for the first delta, because i is incremented after every insertion.
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMax - n)
            return false;
        // i runs over all places for all values of n: the quotient says how far n advances, the
        // remainder where to insert. For "tda", i is 19 + 3 * 35 = 124 with one point, so n
        // becomes 128 + 124 = U+00FC at index 0.
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || count == room)
            return false;
        // Shifts the tail up by one; the test of count against room above guarantees the extra
        // slot.
        std::copy_backward(out + i, out + count, out + count + 1);
        out[i] = static_cast<char32_t>(n);
        ++count;
        ++i;
    }
    return true;
}

bool punycode_decode(std::string_view encoded, std::u32string& out) {
    // Every code point takes at least one byte of the encoded text.
    out.resize(encoded.size());
    std::size_t count = 0;
    const bool decoded = punycode_decode_to(encoded, out.data(), out.size(), count);
    out.resize(count);
    return decoded;
}

}  // namespace yelt::url
