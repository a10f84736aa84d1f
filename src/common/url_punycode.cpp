#include "common/url_punycode.hpp"

#include <cstdint>
#include <limits>

namespace yelt::url {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

char digit_char(std::uint32_t digit) {
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

// The value of a Punycode digit in lower case, or kBase when `c` is none.
std::uint32_t digit_value(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a');
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0') + 26;
    return kBase;
}

}  // namespace

bool punycode_encode(std::u32string_view code_points, std::string& out) {
    // At most seven digits for each code point, one byte for each basic one and the delimiter.
    out.reserve(out.size() + 7 * code_points.size() + 1);
    std::uint32_t basic = 0;
    for (const char32_t c : code_points) {
        if (c < kInitialN) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    }
    if (basic > 0)
        out.push_back('-');
    std::uint32_t n = kInitialN;
    std::uint32_t delta = 0;
    std::uint32_t bias = kInitialBias;
    const auto length = static_cast<std::uint32_t>(code_points.size());
    for (std::uint32_t handled = basic; handled < length;) {
        std::uint32_t next = kMax;
        for (const char32_t c : code_points) {
            if (c >= n && c < next)
                next = c;
        }
        if (next - n > (kMax - delta) / (handled + 1))
            return false;
        delta += (next - n) * (handled + 1);
        n = next;
        for (const char32_t c : code_points) {
            if (c < n && ++delta == 0)
                return false;
            if (c != n)
                continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = threshold(k, bias);
                if (q < t)
                    break;
                out.push_back(digit_char(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(digit_char(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return true;
}

bool punycode_decode(std::string_view encoded, std::u32string& out) {
    out.clear();
    const std::size_t delimiter = encoded.rfind('-');
    std::size_t at = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (const char c : encoded.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= kInitialN)
                return false;
            out.push_back(static_cast<char32_t>(c));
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
            if (at >= encoded.size())
                return false;
            const std::uint32_t digit = digit_value(encoded[at++]);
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
        const auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMax - n)
            return false;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

}  // namespace yelt::url
