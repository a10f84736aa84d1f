/*
 * Matches text against a glob with two cursors, going back only to the latest star, so no
 * recursion is needed. glob_match drives the cursors and hands each bracket set to match_set,
 * which reports both whether the character fits and where the set ends.
 */
#include "window/acl/glob_pattern.hpp"

#include <cstddef>
#include <optional>

namespace yelt::window {
namespace {

struct SetMatch {
    bool matched = false;
    std::size_t end = 0;  // index just past the closing bracket
};

// Reads the set that starts at `pattern[at]` ('[') and tests `c` against it.
std::optional<SetMatch> match_set(std::string_view pattern, std::size_t at, char c) {
    std::size_t i = at + 1;
    bool negated = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // A closing bracket in first place, after any `!`, is a member: `[]]` matches `]`, while `[]`
    // never closes and gives nullopt.
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char low = pattern[i];
        char high = low;
        // A hyphen makes a range only between two members: `[a-c]` steps over three characters,
        // while in `[a-]` it stands for itself.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high) {
            matched = true;
        }
    }
    if (i >= pattern.size()) {
        return std::nullopt;
    }
    return SetMatch{matched != negated, i + 1};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    // Where to resume after the last star: the pattern just past it, and the text it covers.
    std::optional<std::size_t> star_pattern;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char symbol = pattern[p];
            if (symbol == '*') {
                // The star covers nothing at first; the saved positions let it grow later.
                star_pattern = ++p;
                star_text = t;
                continue;
            }
            if (symbol == '?') {
                ++p;
                ++t;
                continue;
            }
            if (symbol == '[') {
                auto set = match_set(pattern, p, text[t]);
                if (!set) {
                    return false;
                }
                if (set->matched) {
                    p = set->end;
                    ++t;
                    continue;
                }
            } else if (symbol == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        // Without a star there is nothing to retry. Otherwise the star takes one more character:
        // for `*ab` on `aab`, `b` fails against the second `a`, star_text becomes 1 and `ab` then
        // fits.
        if (!star_pattern) {
            return false;
        }
        p = *star_pattern;
        t = ++star_text;
    }
    // The text is used up, and only stars can match nothing: `a*` fits `a`, `a?` does not.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace yelt::window
