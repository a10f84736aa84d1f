/*
 * Checks the updater's version parser and its ordering against tables. One table pairs texts with
 * the fields they must parse to, or with a refusal; the other is an ascending list whose
 * neighbours are compared in both directions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/updater_version.hpp"

namespace yelt::updater {
namespace {

// 18446744073709551615 is the largest 64-bit unsigned value, and one more must be refused instead
// of wrapping to 0. A leading zero matters only in an all-digit identifier, so "0A" passes and
// "01" does not.
TEST(UpdaterVersion, ParsesSemanticVersionsOnly) {
    struct Case {
        const char* text;
        bool valid;
        window::SemanticVersion expected;
    };
    const std::vector<Case> cases = {
        {"0.2.79", true, {0, 2, 79, "", ""}},
        {"1.0.0-rc.1+build.7", true, {1, 0, 0, "rc.1", "build.7"}},
        {"1.0.0+20261216", true, {1, 0, 0, "", "20261216"}},
        {"1.0.0-0A.is.legal", true, {1, 0, 0, "0A.is.legal", ""}},
        {"18446744073709551615.0.0", true, {18446744073709551615ULL, 0, 0, "", ""}},
        {"18446744073709551616.0.0", false, {}},
        {"1.0", false, {}},
        {"1.0.0.0", false, {}},
        {"v1.0.0", false, {}},
        {"01.0.0", false, {}},
        {"1.0.0-01", false, {}},
        {"1.0.0-", false, {}},
        {"1.0.0-a..b", false, {}},
        {"1.0.0+", false, {}},
        {"1.0.0-a_b", false, {}},
        {" 1.0.0", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_semantic_version(c.text);
        // Stops the test on a mismatch, so the value or error read below is there.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed.error().empty()) << c.text;
        }
    }
}

// The pairs cover numeric comparison (beta.2 before beta.11, 0.2.80 before 0.10.0), numbers before
// words (alpha.1 before alpha.beta), and a pre-release before its release.
TEST(UpdaterVersion, PrecedenceFollowsSemanticVersioning) {
    // Each is below the next.
    const std::vector<std::string> ascending = {
        "0.2.78",     "0.2.79-rc.1",  "0.2.79",        "0.2.80",
        "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "2.0.0",        "10.0.0",
    };
    // The 15 entries give 14 neighbouring pairs.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto lower = parse_semantic_version(ascending[i]);
        auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata has no part in precedence, so these two rank as equal.
    auto plain = parse_semantic_version("0.3.0");
    auto built = parse_semantic_version("0.3.0+linux.7");
    ASSERT_TRUE(plain && built);
    EXPECT_EQ(compare_precedence(*plain, *built), std::strong_ordering::equal);
}

}  // namespace
}  // namespace yelt::updater
