#include "common/url_idna.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/url_errors.hpp"

namespace yelt::url {
namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Plain ASCII hosts skip ICU; for each of these the shortcut must give what ICU gives.
TEST(UrlIdna, AsciiShortcutAgreesWithUts46) {
    const std::string long_label(100, 'Q');
    const std::vector<std::string> hosts = {
        "Example.COM", "a_b.Example", "-x-.y",     "ab--cd.EF",  "a..b",     "trailing.",
        "XN.com",      "xn-a.com",    "x-n--.com", "axn--b.com", "A-B-C.1d", long_label + ".com"};
    for (const std::string& host : hosts) {
        const auto shortcut = domain_to_ascii(host);
        const auto full = uts46_domain_to_ascii(host);
        ASSERT_TRUE(shortcut.has_value()) << host;
        ASSERT_TRUE(full.has_value()) << host << ": " << full.error().reason;
        EXPECT_EQ(*shortcut, *full) << host;
        EXPECT_EQ(*shortcut, lower(host)) << host;
    }
}

// A label that starts with "xn--" in any case is Punycode and must be checked as such, even in
// an otherwise plain ASCII host.
TEST(UrlIdna, PunycodeLabelsAreChecked) {
    EXPECT_EQ(domain_to_ascii("XN--TDA.com").value(), "xn--tda.com");
    EXPECT_EQ(domain_to_ascii("a.Xn--n3h").value(), "a.xn--n3h");
    for (const std::string_view host : {"xn--a.com", "a.XN--", "xn--xn---epa.com", "xn--ls8h-"}) {
        EXPECT_FALSE(domain_to_ascii(host).has_value()) << host;
    }
}

TEST(UrlIdna, RefusalsSayWhy) {
    struct Case {
        std::string_view host;
        std::string_view reason;
    };
    const Case cases[] = {
        {"\xC3\xBC<.com", errors::kForbiddenHostCodePoint},             // "ü<": '<' after ICU
        {"\xEF\xBC\x9C\xC3\xBC.com", errors::kForbiddenHostCodePoint},  // fullwidth '<' maps to '<'
        {"a\xE2\x80\x8C"
         "b.com",
         errors::kInvalidDomain},                      // ZWNJ out of context
        {"a\xD7\x90.com", errors::kInvalidDomain},     // L then R in one label
        {"\xEF\xBF\xBD.com", errors::kInvalidDomain},  // U+FFFD is disallowed
        {"\xC2\xAD", errors::kInvalidDomain},          // maps to nothing
    };
    for (const Case& c : cases) {
        const auto result = domain_to_ascii(c.host);
        ASSERT_FALSE(result.has_value()) << c.host;
        EXPECT_EQ(result.error().reason, c.reason) << c.host;
    }
}

// Domains of many labels are converted a few labels at a time; the result must be the one for
// the whole domain, whatever separators the labels have.
TEST(UrlIdna, ManyLabelsConvertAsOneDomain) {
    const std::string_view labels[] = {"\xC3\xBC", "\xE2\x98\x83", "Ab", "\xC3\x9F", "x-"};
    const std::string_view ascii[] = {"xn--tda", "xn--n3h", "ab", "xn--zca", "x-"};
    const std::string_view separators[] = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string domain;
    std::string expected;
    for (std::size_t i = 0; i < 300; ++i) {
        if (i > 0) {
            domain += separators[i % 4];
            expected += '.';
        }
        domain += labels[i % 5];
        expected += ascii[i % 5];
    }
    EXPECT_EQ(domain_to_ascii(domain).value(), expected);
}

// The Bidi rule binds every label of a domain that has a right-to-left label, however far
// apart the two are; a label decoding to "xn--..." is refused wherever it stands.
TEST(UrlIdna, ManyLabelsKeepTheirDomainWideRules) {
    const auto domain = [](std::string_view first, std::string_view last) {
        std::string text(first);
        for (int i = 0; i < 200; ++i) text += ".b";
        text += '.';
        text += last;
        return text;
    };
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    EXPECT_TRUE(domain_to_ascii(domain("a1", hebrew)).has_value());
    EXPECT_FALSE(domain_to_ascii(domain("1a", hebrew)).has_value());
    EXPECT_FALSE(domain_to_ascii(domain(hebrew, "1a")).has_value());
    EXPECT_FALSE(domain_to_ascii(domain("1a", "\xE2\x84\xB5")).has_value());  // maps to Hebrew
    EXPECT_TRUE(domain_to_ascii(domain("1a", "\xC3\xBC")).has_value());
    EXPECT_FALSE(domain_to_ascii(domain("a", "xn--xn---epa")).has_value());
}

}  // namespace
}  // namespace yelt::url
