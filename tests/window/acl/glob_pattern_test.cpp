/*
 * Runs the glob matcher over pattern and text pairs, each with the expected answer. A pattern has
 * to cover the whole text, and letter case counts.
 */
#include <gtest/gtest.h>

#include "window/acl/glob_pattern.hpp"

namespace yelt::window {
namespace {

TEST(GlobPattern, MatchesLabelsAndAddresses) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // `*` may stand for nothing, while `?` needs exactly one character. A `]` right after `[` is a
    // member of the set, and the unclosed "[abc" does not match "a". "a*b*c" fails on "aXbYbZ"
    // because no c ends the text.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main ", false},
        {"main", "main2", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"provider-consent-*", "provider-consent-1", true},
        {"provider-consent-*", "provider-consent-", true},
        {"provider-consent-*", "main", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"*-[0-9]", "consent-7", true},
        {"*-[0-9]", "consent-x", false},
        {"[!m]ain", "rain", true},
        {"[!m]ain", "main", false},
        {"[]]", "]", true},
        {"[abc", "a", false},
        {"https://*.example.com/*", "https://a.example.com/x", true},
        {"https://*.example.com/*", "https://example.com/x", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace yelt::window
