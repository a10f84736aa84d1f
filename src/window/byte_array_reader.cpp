#include <cstdint>
#include <cstring>

#include "common/text_format.hpp"
#include "window/json_reasons.hpp"
#include "window/json_scanner.hpp"
#include "window/payload.hpp"
#include "window/payload_messages.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Byte arrays are the chunks of the verified saves: up to a mebibyte of values per call, sent
// as JSON text such as [12,255,0]. They are read straight into bytes. Windows of 32 bytes that
// hold nothing but digits and commas are read with vector compares and no branch per element;
// everything else (the first elements, white space, the closing bracket, anything refused)
// takes the element-by-element path, which also words every refusal.

namespace yelt::window {
namespace {

std::string element_failure(std::string_view reason_form, std::string found, std::size_t index) {
    return format_text(reason_form, format_text(found_at_index, found, index), expected_byte);
}

// Reads the element that is not a plain byte at `p`, and names what is wrong with it.
std::string refuse_element(const char* p, const char* end, std::size_t index) {
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (rest.empty() || !is_number_start(rest.front())) {
        return element_failure(invalid_type_reason, describe_json(rest), index);
    }
    std::string_view number = rest.substr(0, number_length(rest));
    if (has_fraction_or_exponent(number)) {
        return element_failure(invalid_type_reason, describe_json(number), index);
    }
    return element_failure(invalid_value_reason, quoted_number(number), index);
}

enum class Step { next, last, failed };

// Reads one element at `p` and the separator after it. On failure `reason` says why.
Step read_element(const char*& p, const char* begin, const char* end, std::uint8_t*& out,
                  std::size_t index, std::string& reason) {
    auto malformed = [&](const char* at) {
        reason = malformed_reason(static_cast<std::size_t>(at - begin));
        return Step::failed;
    };
    auto refuse = [&](const char* at) {
        reason = refuse_element(at, end, index);
        return Step::failed;
    };
    if (p == end) {
        return malformed(p);
    }
    const char* first = p;
    unsigned value = static_cast<unsigned char>(*p - '0');
    if (value > 9) {
        // "-0" is the number 0 written with a sign; any other sign is out of range.
        if (*p == '-' && end - p >= 2 && p[1] == '0' && (end - p == 2 || !is_digit(p[2]))) {
            value = 0;
            p += 2;
        } else if (*p == '"' || *p == '[' || *p == '{' || *p == 't' || *p == 'f' || *p == 'n' ||
                   *p == '-') {
            return refuse(p);
        } else {
            return malformed(p);
        }
    } else {
        ++p;
        if (p != end && is_digit(*p)) {
            if (value == 0) {
                return malformed(p);
            }
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (p != end && is_digit(*p)) {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
                if (value > 255 || (p != end && is_digit(*p))) {
                    return refuse(first);
                }
            }
        }
    }
    if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
        return refuse(first);
    }
    *out++ = static_cast<std::uint8_t>(value);
    p = skip_space(p, end);
    if (p != end && *p == ',') {
        p = skip_space(p + 1, end);
        return Step::next;
    }
    if (p != end && *p == ']') {
        ++p;
        return Step::last;
    }
    return malformed(p);
}

#if defined(__SSE2__)

constexpr std::size_t window_bytes = 32;

// The bits of the bytes of `block` that are commas, and of those that are digits.
void classify(const char* block, std::uint32_t& commas, std::uint32_t& digits) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    auto half = [&](const char* at, std::uint32_t& half_commas, std::uint32_t& half_digits) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i offsets = _mm_sub_epi8(bytes, zero);
        half_commas = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
        half_digits = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offsets, nine), offsets)));
    };
    std::uint32_t low_commas = 0;
    std::uint32_t low_digits = 0;
    std::uint32_t high_commas = 0;
    std::uint32_t high_digits = 0;
    half(block, low_commas, low_digits);
    half(block + 16, high_commas, high_digits);
    commas = low_commas | (high_commas << 16);
    digits = low_digits | (high_digits << 16);
}

// Reads the elements of the window at `p` (the start of an element) that end with a comma
// inside it, when everything up to the last such comma is digits and commas and every element
// is a whole number from 0 to 255 without a leading zero. Returns how many it wrote, 0 when
// the window does not qualify; `p` then moves past the last comma. Needs 4 readable bytes
// before `p` and 32 from it.
std::size_t read_window(const char*& p, std::uint8_t* out) {
    std::uint32_t commas = 0;
    std::uint32_t digits = 0;
    classify(p, commas, digits);
    if (commas == 0) {
        return 0;
    }
    const int last = 31 - __builtin_clz(commas);
    const std::uint32_t covered = last == 31 ? ~0U : (1U << (last + 1)) - 1;
    if (((commas | digits) & covered) != covered) {
        return 0;
    }
    std::uint32_t refused = 0;
    std::size_t count = 0;
    std::uint32_t start = 0;
    for (std::uint32_t remaining = commas; remaining != 0; remaining &= remaining - 1) {
        const auto comma_at = static_cast<std::uint32_t>(__builtin_ctz(remaining));
        const std::uint32_t length = comma_at - start;
        // The four bytes that end at the comma hold the element's digits at their top.
        std::uint32_t word = 0;
        std::memcpy(&word, p + comma_at - 4, 4);
        word ^= 0x30303030U;
        const std::uint32_t kept = length > 3 ? 3 : length;
        word &= static_cast<std::uint32_t>(0xFFFFFFFFULL << (8 * (4 - kept)));
        const std::uint32_t value =
            ((word >> 8) & 0xFF) * 100 + ((word >> 16) & 0xFF) * 10 + (word >> 24);
        refused |= static_cast<std::uint32_t>(length - 1 > 2) | static_cast<std::uint32_t>(value > 255) |
                   static_cast<std::uint32_t>((length > 1) & (p[start] == '0'));
        out[count++] = static_cast<std::uint8_t>(value);
        start = comma_at + 1;
    }
    if (refused != 0) {
        return 0;
    }
    p += start;
    return count;
}

#endif

}  // namespace

std::expected<std::vector<std::uint8_t>, Reason> read_byte_array(std::string_view json) {
    const char* p = json.data();
    const char* const end = p + json.size();
    p = skip_space(p, end);
    if (p == end || *p != '[') {
        return std::unexpected(invalid_type(json, expected_byte_array));
    }
    const char* const begin = p;
    p = skip_space(p + 1, end);
    // Every element takes at least one digit and one separator, which bounds the count; a
    // window may write a few entries past it before it is found wanting.
    constexpr std::size_t slack = 32;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - p) / 2 + 1 + slack);
    std::uint8_t* out = bytes.data();
    auto written = [&] { return static_cast<std::size_t>(out - bytes.data()); };
    std::string reason;
    if (p != end && *p == ']') {
        ++p;
    } else {
        for (;;) {
#if defined(__SSE2__)
            while (p - json.data() >= 4 && static_cast<std::size_t>(end - p) >= window_bytes) {
                std::size_t count = read_window(p, out);
                if (count == 0) {
                    break;
                }
                out += count;
            }
#endif
            Step step = read_element(p, begin, end, out, written(), reason);
            if (step == Step::failed) {
                return std::unexpected(std::move(reason));
            }
            if (step == Step::last) {
                break;
            }
        }
    }
    if (skip_space(p, end) != end) {
        return std::unexpected(malformed_reason(static_cast<std::size_t>(p - begin)));
    }
    bytes.resize(written());
    return bytes;
}

}  // namespace yelt::window
