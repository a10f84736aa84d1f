/*
 * Checks parsing, writing and ordering of semantic versions. Parsing gives either a
 * SemanticVersion or a non-empty error text, and version_text turns a version back into text that
 * parses to the same value. compare_precedence then orders parsed versions and leaves build
 * metadata out of the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/semantic_version.hpp"
#include "yelt/version.hpp"

namespace yelt {
namespace {

TEST(SemanticVersion, ParsesSemanticVersionsOnly) {
    struct Case {
        std::string text;
        bool valid;
        SemanticVersion expected;
    };
    // The largest 64-bit number, 18446744073709551615, is accepted and the next one is refused
    // rather than wrapped. A pre-release of "01" is refused as a number with a leading zero, but
    // "0A" is legal because the letter makes it text.
    const std::vector<Case> cases = {
        {std::string(project_version),
         true,
         {project_version_major, project_version_minor, project_version_patch, "", ""}},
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
        // ASSERT leaves the test on a mismatch, so the lines below read the value or the error
        // only when it is there.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed.error().empty()) << c.text;
        }
    }
}

// The '-' and '+' appear only when the part behind them is not empty.
TEST(SemanticVersion, TextCarriesPreReleaseAndBuildAndReadsBack) {
    struct Case {
        SemanticVersion version;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0, 2, 9, "", ""}, "0.2.9"},
        {{1, 0, 0, "beta.2", ""}, "1.0.0-beta.2"},
        {{1, 0, 0, "", "20261216"}, "1.0.0+20261216"},
        {{10, 20, 30, "rc.1", "x64"}, "10.20.30-rc.1+x64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_text(c.version), c.text);
        EXPECT_EQ(parse_semantic_version(c.text), c.version) << c.text;
    }
}

TEST(SemanticVersion, PrecedenceFollowsSemanticVersioning) {
    // Each is below the next.
    const std::vector<std::string> ascending = {
        "0.2.8",      "0.2.9-rc.1",   "0.2.9",         "0.2.10",
        "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "2.0.0",        "10.0.0",
    };
    // Compares each version with its successor in both directions. The list covers numeric order
    // (0.2.9 below 0.2.10, beta.2 below beta.11), numbers below words (alpha.1 below alpha.beta),
    // shorter below longer (alpha below alpha.1) and a pre-release below its release.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto lower = parse_semantic_version(ascending[i]);
        auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
    auto plain = parse_semantic_version("0.3.0");
    auto built = parse_semantic_version("0.3.0+linux.7");
    ASSERT_TRUE(plain && built);
    EXPECT_EQ(compare_precedence(*plain, *built), std::strong_ordering::equal);
}

}  // namespace
}  // namespace yelt
