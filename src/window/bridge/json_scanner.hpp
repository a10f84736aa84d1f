/*
 * Walks JSON text with a pointer and reports where each piece ends, so that callers can cut out
 * raw values without building them. JsonScanner::value picks a reader by the first character, and
 * object and array call back into value for what they contain. A null result passes straight up
 * through the nested calls, while the offset noted by fail stays in the scanner for the caller to
 * fetch. The readers stop right behind their own piece, so whoever started the scan must check
 * what follows it.
 */
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/json.hpp"
#include "window/bridge/byte_array_blocks.hpp"

namespace yelt::window {

inline bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool is_digit(char c) {
    // The cast makes one comparison enough: '/' lies one below '0', so the difference -1 turns
    // into 255 and fails the test.
    return static_cast<unsigned char>(c - '0') <= 9;
}
inline bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline const char* skip_space(const char* p, const char* end) {
    while (p != end && is_space(*p)) {
        ++p;
    }
    return p;
}

// Checks JSON grammar without building values. Each step returns the position just past what
// it read, or nullptr; `failed_at` then holds where the text stopped being JSON. Nesting deeper
// than max_json_depth is refused rather than followed.
class JsonScanner {
  public:
    JsonScanner(const char* begin, const char* end) : begin_(begin), end_(end) {}

    // `depth` counts the arrays and objects already open around p. For "[[1]]" started at 0, the
    // outer array runs at depth 1 and the inner one at 2; the limit on this count also bounds the
    // recursion.
    const char* value(const char* p, int depth) {
        if (p == end_) {
            return fail(p);
        }
        switch (*p) {
            case '{':
                return object(p, depth + 1, nullptr);
            case '[':
                return array(p, depth + 1);
            case '"':
                return string(p);
            case 't':
                return literal(p, "true");
            case 'f':
                return literal(p, "false");
            case 'n':
                return literal(p, "null");
            default:
                return number(p);
        }
    }

    // Reads an object; `on_member` (when given) receives each key's raw text (with its quotes)
    // and its value's raw text.
    template <class OnMember>
    const char* object(const char* p, int depth, OnMember* on_member) {
        // p must stand on the opening brace, which is stepped over below without a check. A depth
        // equal to max_json_depth is still accepted.
        if (depth > max_json_depth) {
            return fail(p);
        }
        p = skip_space(p + 1, end_);
        if (p != end_ && *p == '}') {
            return p + 1;
        }
        for (;;) {
            // After a comma this demands another key, so {"a":1,} fails at the closing brace.
            const char* key_end = string(p);
            if (key_end == nullptr) {
                return nullptr;
            }
            const char* colon = skip_space(key_end, end_);
            if (colon == end_ || *colon != ':') {
                return fail(colon);
            }
            const char* value_begin = skip_space(colon + 1, end_);
            const char* value_end = value(value_begin, depth);
            if (value_end == nullptr) {
                return nullptr;
            }
            // The callback sees only the members of this object, since value passes no callback to
            // nested ones. It runs while the rest is still unread, so a later failure can follow
            // members already delivered. When it returns false, the scan fails at the key's
            // opening quote.
            if (on_member != nullptr &&
                !(*on_member)(std::string_view(p, key_end - p),
                              std::string_view(value_begin, value_end - value_begin))) {
                return fail(p);
            }
            p = skip_space(value_end, end_);
            if (p != end_ && *p == ',') {
                p = skip_space(p + 1, end_);
                continue;
            }
            if (p != end_ && *p == '}') {
                return p + 1;
            }
            return fail(p);
        }
    }

    // A plain nullptr gives the template no type to deduce, so this overload names a function type
    // for it and passes a null pointer of that type.
    const char* object(const char* p, int depth, std::nullptr_t) {
        return object<bool(std::string_view, std::string_view)>(p, depth, nullptr);
    }

    const char* array(const char* p, int depth) {
        if (depth > max_json_depth) {
            return fail(p);
        }
        p = skip_space(p + 1, end_);
        if (p != end_ && *p == ']') {
            return p + 1;
        }
        // Long runs of small numbers (the chunks of byte arrays) are checked a block at a time;
        // where a block holds anything else, the elements are read one by one past it.
        const char* blocks_from = p;
        for (;;) {
            // The block check needs block_lookback bytes of text before p, so elements near the
            // start of the text are read singly. It runs again only when p has reached checked_to,
            // otherwise a block that holds something else would be scanned anew for each of its
            // elements.
            if (p >= blocks_from && static_cast<std::size_t>(p - begin_) >= block_lookback) {
                BlockRun run = skip_plain_elements(p, end_);
                // value() runs next, so `resume` has to leave an element still to be read; at the
                // closing bracket a valid array would be refused.
                p = skip_space(run.resume, end_);
                blocks_from = run.checked_to;
            }
            p = value(p, depth);
            if (p == nullptr) {
                return nullptr;
            }
            p = skip_space(p, end_);
            if (p != end_ && *p == ',') {
                p = skip_space(p + 1, end_);
                continue;
            }
            if (p != end_ && *p == ']') {
                return p + 1;
            }
            return fail(p);
        }
    }

    const char* string(const char* p) {
        if (p == end_ || *p != '"') {
            return fail(p);
        }
        ++p;
        while (p != end_) {
            char c = *p;
            if (c == '"') {
                return p + 1;
            }
            // Control characters must be escaped in JSON. Without the cast, bytes from 0x80 up
            // would be negative where char is signed and be refused too; they pass here, and
            // whether they form valid UTF-8 is not checked.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail(p);
            }
            if (c == '\\') {
                if (++p == end_) {
                    return fail(p);
                }
                switch (*p) {
                    case '"':
                    case '\\':
                    case '/':
                    case 'b':
                    case 'f':
                    case 'n':
                    case 'r':
                    case 't':
                        break;
                    case 'u':
                        for (int i = 0; i < 4; ++i) {
                            if (++p == end_ || !is_hex(*p)) {
                                return fail(p);
                            }
                        }
                        break;
                    default:
                        return fail(p);
                }
            }
            ++p;
        }
        return fail(p);
    }

    const char* number(const char* p) {
        if (p != end_ && *p == '-') {
            ++p;
        }
        if (p == end_ || !is_digit(*p)) {
            return fail(p);
        }
        // A leading zero stands alone: for "01" the scan ends behind the 0, and the caller then
        // fails on the 1 because it is no comma, bracket or end.
        if (*p == '0') {
            ++p;
        } else {
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        if (p != end_ && *p == '.') {
            ++p;
            if (p == end_ || !is_digit(*p)) {
                return fail(p);
            }
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) {
                ++p;
            }
            if (p == end_ || !is_digit(*p)) {
                return fail(p);
            }
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        return p;
    }

    const char* literal(const char* p, std::string_view word) {
        // The length is compared first so that memcmp cannot read past the end of the text.
        if (static_cast<std::size_t>(end_ - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
            return fail(p);
        }
        return p + word.size();
    }

    // `at` may equal the end of the text: "[1," fails at offset 3, its full length. Callers
    // outside the class use this too, to refuse text behind a complete value.
    const char* fail(const char* at) {
        failed_at_ = static_cast<std::size_t>(at - begin_);
        return nullptr;
    }
    std::size_t failed_at() const { return failed_at_; }

  private:
    const char* begin_;
    const char* end_;
    std::size_t failed_at_ = 0;
};

inline bool is_number_start(char c) {
    return c == '-' || is_digit(c);
}

}  // namespace yelt::window
