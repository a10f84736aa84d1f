#include "workspace_cache/root_key_scan.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/json.hpp"
#include "common/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yelt::workspace_cache {
namespace {

// Longer numbers go to the JSON reader, which turns what does not fit a double into an error.
constexpr std::size_t max_number_length = 300;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// The high bit of each byte that is below n (n at most 128), of each byte equal to a value, and
// of each byte at or above 0x80. A mask may also mark bytes above a marked one, never below, so
// its lowest mark is exact.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t n) {
    return (word - ones * n) & ~word & highs;
}
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t value) {
    return bytes_below(word ^ (ones * value), 1);
}

// Marks the bytes a string's fast path cannot pass over: quote, backslash, control characters
// and the start of anything that is not ASCII.
constexpr std::uint64_t special_string_bytes(std::uint64_t word) {
    return (word & highs) | bytes_below(word, 0x20) | bytes_equal(word, '"') |
           bytes_equal(word, '\\');
}

#if defined(__SSE2__)
constexpr std::size_t window_size = 64;

// One bit for each of the 64 bytes at `at` that special_string_bytes marks, but exact: a signed
// comparison finds both the control characters and the bytes at or above 0x80.
std::uint64_t special_string_marks(const unsigned char* at) {
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < window_size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        marks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << i;
    }
    return marks;
}
#endif

// The first byte from `at` on that a string's fast path cannot pass over, or `end`: plain
// ASCII goes eight bytes at a time.
const unsigned char* plain_string_end(const unsigned char* at, const unsigned char* end) {
    while (end - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        if (const std::uint64_t special = special_string_bytes(word); special != 0) {
            return at + std::countr_zero(special) / 8;
        }
        at += 8;
    }
    while (at != end && (special_string_bytes(*at) & 0xFF) == 0) {
        ++at;
    }
    return at;
}

bool is_white_space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(unsigned char c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text)
        : begin_(reinterpret_cast<const unsigned char*>(text.data())),
          at_(begin_),
          end_(begin_ + text.size()) {}

    std::optional<RootKeys> scan() {
        skip_white_space();
        if (at_ == end_ || *at_ == 0xEF) {
            return std::nullopt;
        }
        keys_.root_is_object = *at_ == '{';
        if (!values()) {
            return std::nullopt;
        }
        skip_white_space();
        if (at_ != end_) {
            return std::nullopt;
        }
        return keys_;
    }

  private:
    enum class Key { other, schema_version, tenant_id };
    enum class Container : std::uint8_t { array, object };
    // What starting a value did: read it whole, or opened a container whose first element
    // comes next.
    enum class Start { failed, complete, opened };

    // Reads one complete value, with everything nested in it, without recursion.
    // The whole scan is one loop: its helpers are inlined into it.
    [[gnu::flatten]] bool values() {
        for (;;) {
            const Start started = value_start();
            if (started == Start::failed) {
                return false;
            }
            if (started == Start::opened) {
                continue;
            }
            // After a value: close containers and find the next value.
            for (;;) {
                if (open_.empty()) {
                    return true;
                }
                skip_white_space();
                if (at_ == end_) {
                    return false;
                }
                const unsigned char c = *at_++;
                const Container top = open_.back();
                if (c == ',') {
                    if (top == Container::object && !member_key()) {
                        return false;
                    }
                    break;
                }
                if ((top == Container::object && c == '}') ||
                    (top == Container::array && c == ']')) {
                    open_.pop_back();
                    continue;
                }
                return false;
            }
        }
    }

    // Starts a value: a scalar is read whole; a container is opened (and, when empty, closed).
    Start value_start() {
        skip_white_space();
        if (at_ == end_) {
            return Start::failed;
        }
        const bool root_member = open_.size() == 1 && open_.front() == Container::object;
        const unsigned char c = *at_;
        if (c == '{' || c == '[') {
            if (open_.size() >= static_cast<std::size_t>(max_json_depth)) {
                return Start::failed;
            }
            if (root_member) {
                settle(false, false);
            }
            ++at_;
            skip_white_space();
            if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
                ++at_;
                return Start::complete;
            }
            open_.push_back(c == '{' ? Container::object : Container::array);
            return c == '[' || key_then_colon() ? Start::opened : Start::failed;
        }
        bool is_one = false;
        bool is_string = false;
        bool read = false;
        if (c == '"') {
            ++at_;
            bool escaped = false;
            read = string_rest(escaped);
            is_string = true;
        } else if (c == 't') {
            read = literal("true");
        } else if (c == 'f') {
            read = literal("false");
        } else if (c == 'n') {
            read = literal("null");
        } else if (c == '-' || is_digit(c)) {
            const unsigned char* start = at_;
            read = number();
            is_one = at_ - start == 1 && *start == '1';
        }
        if (!read) {
            return Start::failed;
        }
        if (root_member) {
            settle(is_one, is_string);
        }
        return Start::complete;
    }

    bool member_key() {
        skip_white_space();
        return key_then_colon();
    }

    bool key_then_colon() {
        if (at_ == end_ || *at_ != '"') {
            return false;
        }
        const unsigned char* start = ++at_;
        bool escaped = false;
        if (!string_rest(escaped)) {
            return false;
        }
        if (open_.size() == 1) {
            // An escaped root key would have to be unescaped to be compared; leave that to the
            // JSON reader.
            if (escaped) {
                return false;
            }
            const std::string_view name(reinterpret_cast<const char*>(start),
                                        static_cast<std::size_t>(at_ - 1 - start));
            key_ = name == "schemaVersion" ? Key::schema_version
                   : name == "tenantId"    ? Key::tenant_id
                                           : Key::other;
        }
        skip_white_space();
        if (at_ == end_ || *at_ != ':') {
            return false;
        }
        ++at_;
        return true;
    }

    void settle(bool is_one, bool is_string) {
        if (key_ == Key::schema_version) {
            keys_.schema_version_is_one = is_one;
        } else if (key_ == Key::tenant_id) {
            keys_.tenant_id_is_string = is_string;
        }
    }

    // The rest of a string after its opening quote, up to and including the closing one.
    bool string_rest(bool& escaped) {
        for (;;) {
            at_ = next_special_string_byte();
            if (at_ == end_) {
                return false;
            }
            const unsigned char c = *at_;
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                escaped = true;
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8_sequence()) {
                    return false;
                }
            } else {
                ++at_;
            }
        }
    }

    // The first byte from at_ on that a string's fast path cannot pass over, or end_. With
    // vector instructions, the marks of a window of the text are kept, so that most strings
    // end with a shift of those marks rather than a fresh look at their bytes; the window moves
    // on when the scan leaves it.
    const unsigned char* next_special_string_byte() {
#if !defined(__SSE2__)
        return plain_string_end(at_, end_);
#else
        std::size_t at = static_cast<std::size_t>(at_ - begin_);
        const auto size = static_cast<std::size_t>(end_ - begin_);
        for (;;) {
            // Unsigned: a position before the window counts as past it.
            std::size_t offset = at - window_;
            if (offset >= window_size) {
                if (size - at < window_size) {
                    return plain_string_end(begin_ + at, end_);
                }
                window_ = at;
                window_marks_ = special_string_marks(begin_ + at);
                offset = 0;
            }
            if (const std::uint64_t marks = window_marks_ >> offset; marks != 0) {
                return begin_ + at + std::countr_zero(marks);
            }
            at = window_ + window_size;
        }
#endif
    }

    bool escape() {
        if (end_ - at_ < 2) {
            return false;
        }
        const unsigned char c = at_[1];
        if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
            c == 't') {
            at_ += 2;
            return true;
        }
        if (c != 'u' || end_ - at_ < 6) {
            return false;
        }
        unsigned code = 0;
        for (int i = 2; i < 6; ++i) {
            if (!is_hex(at_[i])) {
                return false;
            }
            code = code * 16 + hex_value(at_[i]);
        }
        // Surrogate pairs and lone surrogates are the JSON reader's to judge.
        if (code >= 0xD800 && code <= 0xDFFF) {
            return false;
        }
        at_ += 6;
        return true;
    }

    // One well-formed multi-byte UTF-8 sequence.
    bool utf8_sequence() {
        const std::size_t length = utf8_sequence_length(at_, static_cast<std::size_t>(end_ - at_));
        if (length == 0)
            return false;
        at_ += length;
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::memcmp(at_, word.data(), word.size()) != 0) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)? ; an exponent is the JSON reader's to judge.
    bool number() {
        const unsigned char* start = at_;
        if (*at_ == '-') {
            ++at_;
        }
        if (at_ == end_ || !is_digit(*at_)) {
            return false;
        }
        if (*at_ == '0') {
            ++at_;
        } else {
            while (at_ != end_ && is_digit(*at_)) {
                ++at_;
            }
        }
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !is_digit(*at_)) {
                return false;
            }
            while (at_ != end_ && is_digit(*at_)) {
                ++at_;
            }
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            return false;
        }
        return static_cast<std::size_t>(at_ - start) <= max_number_length;
    }

    void skip_white_space() {
        while (at_ != end_ && is_white_space(*at_)) {
            ++at_;
        }
    }

    const unsigned char* begin_;
    const unsigned char* at_;
    const unsigned char* end_;
#if defined(__SSE2__)
    // The window of string marks: where it starts in the text (at first beyond any text, so
    // that the first string fills it) and one bit for each of its 64 bytes.
    std::size_t window_ = std::numeric_limits<std::size_t>::max() / 2;
    std::uint64_t window_marks_ = 0;
#endif
    std::vector<Container> open_;
    Key key_ = Key::other;
    RootKeys keys_;
};

}  // namespace

std::optional<RootKeys> scan_root_keys(std::string_view text) {
    return Scanner(text).scan();
}

}  // namespace yelt::workspace_cache
