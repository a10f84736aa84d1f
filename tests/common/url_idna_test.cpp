#include "common/url_idna.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "common/url_errors.hpp"
#include "common/url_punycode.hpp"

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

std::string utf8(std::u32string_view code_points) {
    std::string out;
    for (const char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// What the whole domain through ICU gives, with the checks that follow it.
std::expected<std::string, ParseError> reference(std::string_view domain) {
    auto converted = uts46_domain_to_ascii(domain);
    if (!converted)
        return converted;
    if (converted->empty())
        return std::unexpected(ParseError{errors::kInvalidDomain});
    for (const char c : *converted) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(ParseError{errors::kForbiddenHostCodePoint});
    }
    return converted;
}

void expect_as_icu(std::string_view domain) {
    const auto own = domain_to_ascii(domain);
    const auto icu = reference(domain);
    ASSERT_EQ(own.has_value(), icu.has_value()) << domain;
    if (own) {
        EXPECT_EQ(*own, *icu) << domain;
    } else {
        EXPECT_EQ(own.error().reason, icu.error().reason) << domain;
    }
}

// Labels of two-byte code points are converted without ICU where that is safe; whatever the
// code point and wherever it stands, in a left-to-right or a right-to-left domain, the result
// must be ICU's, and so must the result for the "xn--" form ICU gives for it.
TEST(UrlIdna, OwnConversionsAgreeWithUts46) {
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    for (char32_t c = 0x80; c < 0x800; ++c) {
        const std::u32string labels[] = {std::u32string{c}, U"a" + std::u32string{c},
                                         std::u32string{c} + U"1", U"1" + std::u32string{c},
                                         U"x-" + std::u32string{c} + U"Y"};
        for (const std::u32string& label : labels) {
            const std::string text = utf8(label);
            expect_as_icu(text);
            expect_as_icu(text + ".com");
            expect_as_icu(text + "." + hebrew);
            expect_as_icu(hebrew + ".b." + text);
            const auto ascii = reference(text);
            if (ascii && ascii->starts_with("xn--")) {
                expect_as_icu(*ascii + ".com");
                expect_as_icu("XN--" + ascii->substr(4) + "." + hebrew);
                expect_as_icu(ascii->substr(0, ascii->size() - 1) + "." + hebrew);
            }
        }
    }
}

// Labels of many two-byte code points, repeated and in any order, with ASCII in either case
// before, between and after them, at lengths up to and past the longest label converted here.
TEST(UrlIdna, LabelsOfManyCodePointsAgreeWithUts46) {
    const char32_t letters[] = {0xFC,  0xDF,  0xE9, 0x101, 0x17E, 0x3B1, 0x3C9, 0x430,
                                0x44F, 0x561, 'A',  'z',   '0',   '-',   'Q'};
    std::uint32_t state = 12345;
    for (std::size_t length = 2; length <= 66; ++length) {
        for (int round = 0; round < 4; ++round) {
            std::u32string label = U"Ab";
            while (label.size() < length) {
                state = state * 1103515245 + 12345;
                label += letters[(state >> 16) % std::size(letters)];
            }
            label += U"\u00E9";
            expect_as_icu(utf8(label));
            expect_as_icu("a." + utf8(label) + ".\xC3\xBC");
            // And in its "xn--" form, which decodes to as many code points.
            std::u32string lowered = label;
            for (char32_t& c : lowered) c = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
            std::string encoded = "xn--";
            ASSERT_TRUE(punycode_encode(lowered, encoded));
            expect_as_icu("a." + encoded + ".\xC3\xBC");
        }
    }
}

// Domains whose labels go partly to ICU and partly not, in runs, next to empty labels and
// labels that ICU judges differently in a right-to-left domain.
TEST(UrlIdna, MixedDomainsAgreeWithUts46) {
    const std::string snowman = "\xE2\x98\x83";
    const std::string hebrew = "\xD7\x90";
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += (i % 3 == 0 ? snowman : i % 3 == 1 ? "a" : "\xC3\xBC") + ".";
    const std::string domains[] = {
        "\xC3\xBC." + snowman + ".a." + snowman + "." + snowman + ".\xC3\xBC",
        "\xC3\xBC.." + snowman + ".",
        "." + snowman,
        snowman + "\xE3\x80\x82" + "a.b",
        "1a." + snowman + "." + hebrew,
        "a-." + hebrew,
        "a." + hebrew + ".b1",
        "a<b." + snowman,
        "a<b." + hebrew + "\xE2\x80\x8C",
        "a%b.\xC3\xBC",
        "xn--tda." + hebrew + ".xn--bcher-kva",
        "Xn--Bcher-KVA.example",
        "xn--bcher-kva1.example",
        "\xC3\xBC-.\xC3\xBC",
        many + hebrew,
        many + "1a",
        "\xC3\xBC." + std::string(70, 'Q') + ".a",
        "\xC3\xBC." + std::string(70, 'Q') + "." + snowman,
        "\xC3\xBC." + std::string(70, 'Q') + "\xC3\xBC.a",
        "\xC3\xBC." + std::string(64, 'q') + "-." + hebrew,
    };
    for (const std::string& domain : domains) expect_as_icu(domain);
}

// Punycode as ICU writes it, for labels of all sizes of code point, and back again.
TEST(UrlIdna, PunycodeMatchesIcu) {
    std::u32string long_label;
    for (char32_t c = 0x4E00; c < 0x4E3C; ++c) long_label += c;
    const std::u32string labels[] = {
        U"\u00FC",
        U"b\u00FCcher",
        U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
        U"3\u5E74b\u7D44\u91D1\u516B\u5148\u751F",
        U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438",
        U"\U0001F600x\U0001F601",
        long_label,
    };
    for (const std::u32string& label : labels) {
        const auto icu = uts46_domain_to_ascii(utf8(label));
        ASSERT_TRUE(icu.has_value()) << utf8(label);
        ASSERT_TRUE(icu->starts_with("xn--")) << *icu;
        std::string encoded;
        ASSERT_TRUE(punycode_encode(label, encoded));
        EXPECT_EQ("xn--" + encoded, *icu);
        std::u32string decoded;
        ASSERT_TRUE(punycode_decode(encoded, decoded)) << encoded;
        EXPECT_TRUE(decoded == label) << encoded;
    }
    std::string encoded;
    ASSERT_TRUE(
        punycode_encode(U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", encoded));
    EXPECT_EQ(encoded, "ihqwcrb4cv8a8dqg056pqjye");
}

TEST(UrlIdna, PunycodeRefusesWhatIsNotPunycode) {
    std::u32string decoded;
    for (const std::string_view encoded :
         {"ab!", "tda!", "zzzzzzzzzzzzzz", "99999999999", "a-\xC3", "\xC3\xBC-tda", "t"}) {
        EXPECT_FALSE(punycode_decode(encoded, decoded)) << encoded;
    }
}

}  // namespace
}  // namespace yelt::url
