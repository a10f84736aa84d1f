/*
 * Checks URL parsing, the getters and setters of Url, and the cleaning of input before it is
 * parsed. Tables pair an input with the expected href, component or failure reason, and must_parse
 * gives the tests a Url to inspect. Other tests slide odd bytes or delimiters through runs of
 * text, so that block-wise reading meets them at different offsets. The last test feeds very long
 * inputs, where the sizes expected follow from the repeat count.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/percent_encoding.hpp"
#include "common/url_errors.hpp"
#include "common/url_parser.hpp"

namespace yelt::url {
namespace {

// Reports a failed parse but lets the test go on with a default Url, so expectations after it may
// fail too. The ASSERT macros return without a value and cannot be used in a function that returns
// one. A null base means that the input must be absolute.
Url must_parse(std::string_view input, const Url* base = nullptr) {
    auto result = parse(input, base);
    EXPECT_TRUE(result.has_value()) << input;
    return result ? *result : Url{};
}

TEST(Url, QueryAndFragmentTellEmptyFromAbsent) {
    const Url bare = must_parse("https://example.com/p");
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);

    // Both delimiters are present with nothing after them. search() and hash() answer an empty
    // string without the "?" or "#", so only query() and fragment() show that the components
    // exist.
    const Url empty = must_parse("https://example.com/p?#");
    EXPECT_EQ(empty.query(), std::optional<std::string>(""));
    EXPECT_EQ(empty.fragment(), std::optional<std::string>(""));
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");

    const Url full = must_parse("https://example.com/p?a=1#top");
    EXPECT_EQ(full.query(), std::optional<std::string>("a=1"));
    EXPECT_EQ(full.fragment(), std::optional<std::string>("top"));
}

TEST(Url, HostKinds) {
    struct Case {
        const char* input;
        Url::HostKind kind;
        bool has_host;
    };
    const Case cases[] = {
        {"https://example.com/", Url::HostKind::Domain, true},
        {"http://127.1/", Url::HostKind::Ipv4, true},
        {"http://[::1]/", Url::HostKind::Ipv6, true},
        {"foo://Opaque/", Url::HostKind::Opaque, true},
        {"file:///etc/hosts", Url::HostKind::Empty, true},
        {"foo:///x", Url::HostKind::Empty, true},
        {"mailto:a@b", Url::HostKind::None, false},
        {"foo:/x", Url::HostKind::None, false},
    };
    for (const Case& c : cases) {
        const Url url = must_parse(c.input);
        EXPECT_EQ(url.host_kind(), c.kind) << c.input;
        EXPECT_EQ(url.has_host(), c.has_host) << c.input;
    }
}

TEST(Url, FlagsAndPortNumber) {
    const Url with_port = must_parse("https://u:p@example.com:8443/");
    EXPECT_TRUE(with_port.has_credentials());
    EXPECT_TRUE(with_port.is_special());
    EXPECT_FALSE(with_port.has_opaque_path());
    EXPECT_EQ(with_port.port_number(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(with_port.scheme(), "https");

    // 443 is the default port of https, so the parser drops it and the Url looks as if no port had
    // been written.
    const Url default_port = must_parse("https://example.com:443/");
    EXPECT_EQ(default_port.port_number(), std::nullopt);
    EXPECT_FALSE(default_port.has_credentials());

    const Url opaque = must_parse("mailto:someone@example.com");
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_FALSE(opaque.is_special());

    // A password with an empty user name is enough to count as credentials.
    EXPECT_TRUE(must_parse("https://:secret@example.com/").has_credentials());
}

TEST(Url, SettersEncodeTheirComponent) {
    struct Case {
        const char* start;
        const char* pathname;
        const char* search;
        const char* hash;
        const char* href;
    };
    const Case cases[] = {
        // An authority path without its trailing slash, the way sign-in configuration uses it.
        {"https://login.example.com/common/", "/common", "", "",
         "https://login.example.com/common"},
        {"http://h/y", "x", "", "", "http://h/x"},
        {"http://h/y", "/a b/x/../c?d#e", "", "", "http://h/a%20b/c%3Fd%23e"},
        {"http://h/y", "\\a\\b", "a b#c", "f g", "http://h/a/b?a%20b%23c#f%20g"},
        {"http://h/y?old#old", "/y", "?x", "#z", "http://h/y?x#z"},
        {"http://h/y?old#old", "/y", "", "", "http://h/y"},
        {"foo://h/x", "", "", "", "foo://h"},
        {"foo:/x", "", "", "", "foo:/"},
        {"foo://h/x", "a\\b", "'", "", "foo://h/a\\b?'"},
        {"http://h/", "/", "'", "`", "http://h/?%27#%60"},
    };
    for (const Case& c : cases) {
        Url url = must_parse(c.start);
        url.set_pathname(c.pathname);
        url.set_search(c.search);
        url.set_hash(c.hash);
        EXPECT_EQ(url.href(), c.href) << c.start;
        // The setters must leave a Url that its own href reproduces; a character left unencoded by
        // mistake could move into another component here.
        EXPECT_EQ(must_parse(url.href()), url) << c.start;
    }
}

TEST(Url, PathnameSetterLeavesOpaquePathsAlone) {
    Url url = must_parse("mailto:someone@example.com");
    url.set_pathname("/other");
    EXPECT_EQ(url.href(), "mailto:someone@example.com");
}

TEST(Url, InvalidUtf8IsReadAsReplacementCharacters) {
    // Each "%EF%BF%BD" is one U+FFFD. The cut-off sequence "\xE2\x82" gives a single one, but
    // "\xC0\x80" gives two: 0xC0 can never lead a sequence, so 0x80 is left as a stray
    // continuation byte.
    EXPECT_EQ(must_parse("http://h/\xFF").pathname(), "/%EF%BF%BD");
    EXPECT_EQ(must_parse("http://h/?\xC3").search(), "?%EF%BF%BD");
    EXPECT_EQ(must_parse("http://h/#\xE2\x82").hash(), "#%EF%BF%BD");
    EXPECT_EQ(must_parse("foo:\xC0\x80").pathname(), "%EF%BF%BD%EF%BF%BD");
    // A host is not rescued by the replacement, since U+FFFD is not allowed in a domain.
    EXPECT_FALSE(parse("http://\xFF/").has_value());
}

TEST(Url, FailuresCarryAReason) {
    for (const char* input : {"", "https://", "http://[::1", "http://h:99999/", "http://a b/",
                              "http://1.2.3.256/", "relative/path"}) {
        const auto result = parse(input);
        ASSERT_FALSE(result.has_value()) << input;
        EXPECT_FALSE(result.error().reason.empty()) << input;
    }
}

TEST(Url, RelativeToAParsedBase) {
    const Url base = must_parse("https://example.com/dir/page?q");
    EXPECT_EQ(must_parse("other", &base).href(), "https://example.com/dir/other");
    EXPECT_EQ(must_parse("/root", &base).href(), "https://example.com/root");
    EXPECT_EQ(must_parse("https://elsewhere.example/x", &base).href(),
              "https://elsewhere.example/x");
    EXPECT_FALSE(parse("other").has_value());
    // A default Url has no scheme to lend to a relative input, so it serves no better than a
    // missing base.
    const Url no_scheme;
    EXPECT_FALSE(parse("other", &no_scheme).has_value());
}

TEST(Url, FailuresNameTheirReason) {
    struct Case {
        const char* input;
        std::string_view reason;
    };
    const Case cases[] = {
        {"relative/path", errors::kMissingScheme},
        {"https://", errors::kMissingHost},
        {"http://user@/", errors::kInvalidCredentials},
        {"http://h:99999/", errors::kInvalidPort},
        {"http://h:8x/", errors::kInvalidPort},
        {"http://[::1", errors::kInvalidIpv6},
        {"http://1.2.3.256/", errors::kInvalidIpv4},
        {"foo://a b/", errors::kForbiddenHostCodePoint},
        {"http://a<b/", errors::kForbiddenHostCodePoint},
        {"http://a[:]b/", errors::kForbiddenHostCodePoint},  // the ":" is inside brackets
        {"http://u:p@a[:]b/", errors::kForbiddenHostCodePoint},
        {"http://a\xE2\x80\x8C"
         "b/",
         errors::kInvalidDomain},
    };
    for (const Case& c : cases) {
        const auto result = parse(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error().reason, c.reason) << c.input;
    }
}

// Paths mix segments copied as they are with dot segments, escapes, backslashes and drive
// letters; each of these must come out as the segments one by one would make it.
TEST(Url, PathSegmentsAndDotSegments) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"http://h/a/./b/../c/", "http://h/a/c/"},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        {"http://h/a/.%2E/b/%2e./c/%2e", "http://h/c/"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/a/b/.", "http://h/a/b/"},
        {"http://h/../../a", "http://h/a"},
        {"http://h/a/b/../../c/./../d/", "http://h/d/"},
        {"http://h/a/./../b/x/%2e%2e/./c", "http://h/b/c"},
        {"http://h/.x/..y/.../%2ex/", "http://h/.x/..y/.../%2ex/"},
        {"http://h/a//b/", "http://h/a//b/"},
        {"http://h/a\\b/..\\c", "http://h/a/c"},
        {"foo://h/a\\b/../c", "foo://h/c"},
        {"http://h/a%2fb/%2E/", "http://h/a%2fb/"},
        {"http://h/a b/\xC3\xBC/x", "http://h/a%20b/%C3%BC/x"},
        {"http://h/a/..?q", "http://h/?q"},
        {"http://h/a/b/..#f", "http://h/a/#f"},
        {"foo:/a/../b/", "foo:/b/"},
        {"foo:/.//p/", "foo:/.//p/"},
        {"file:///C|/a/../..", "file:///C:/"},
        {"file:///c|", "file:///c:"},
        {"file:///C:/x/../../y", "file:///C:/y"},
        {"file://C|/x/", "file:///C:/x/"},
        {"http://h/C|/x", "http://h/C|/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(must_parse(c.input).href(), c.href) << c.input;
    }
}

// Tabs and newlines are dropped wherever they stand and invalid UTF-8 is replaced wherever it
// stands, also next to runs of plain ASCII that are read eight bytes at a time.
TEST(Url, InputCleanedAtEveryPosition) {
    const std::string path = "/abcdefghijklmnopqrstuvwxyz";
    // Starts at 1 so that the inserted bytes stay behind the leading slash; at 0 they would fall
    // at the end of the host.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        for (const char* insert : {"\t", "\n", "\r"}) {
            std::string input = "http://h" + path;
            input.insert(8 + at, insert);
            EXPECT_EQ(must_parse(input).pathname(), path) << at;
        }
        std::string invalid = "http://h" + path;
        invalid.insert(8 + at, "\xFF");
        std::string expected = path;
        expected.insert(at, "%EF%BF%BD");
        EXPECT_EQ(must_parse(invalid).pathname(), expected) << at;

        std::string valid = "http://h" + path;
        valid.insert(8 + at, "\xC3\xBC");
        expected = path;
        expected.insert(at, "%C3%BC");
        EXPECT_EQ(must_parse(valid).pathname(), expected) << at;
    }
}

// The end of a user name, password or host is looked for sixteen bytes at a time: each byte that
// ends one must be found at any position.
TEST(Url, AuthorityEndsFoundAtEveryPosition) {
    // The lengths cover each offset within a sixteen-byte block, and also an ending that comes
    // only after two full blocks.
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string name(length, 'a');
        const std::string plain = "http://" + name;
        // The same run of letters is a host, a user name or a password depending on what follows
        // or precedes it. A "?" or "#" right after the host gains the "/" of an empty path, and
        // the backslash is written back as a slash because http is special.
        const std::pair<std::string, std::string> cases[] = {
            {plain + ":81/", plain + ":81/"},
            {plain + "/p", plain + "/p"},
            {plain + "?q", plain + "/?q"},
            {plain + "#f", plain + "/#f"},
            {plain + "\\p", plain + "/p"},
            {plain + "@h/", plain + "@h/"},
            {"http://u:" + name + "@h/", "http://u:" + name + "@h/"},
        };
        for (const auto& [input, href] : cases) EXPECT_EQ(must_parse(input).href(), href) << input;
    }
}

// Text of two-byte sequences is checked sixteen bytes at a time: a byte of any other kind among
// them, a lead byte without its continuation, or a continuation without its lead must be found
// wherever it stands, as the one-byte-at-a-time reading (tabs and newlines out, then the UTF-8
// repaired) finds it.
TEST(Url, TwoByteTextCheckedAtEveryPosition) {
    std::string run;
    for (int i = 0; i < 6; ++i) run += "\xC3\xBC\xC3\xA9\xD0\xB6";  // 36 bytes
    // In order: nothing, ASCII, two dropped bytes, a lone lead, a lone continuation, two overlong
    // forms, a byte UTF-8 never uses, a whole and a cut-off three-byte sequence, a four-byte
    // sequence, and an encoded surrogate.
    const std::string_view inserts[] = {"",
                                        "a",
                                        "\t",
                                        "\n",
                                        "\xC3",
                                        "\xBC",
                                        "\xC0\x80",
                                        "\xC1\xBF",
                                        "\xFF",
                                        "\xE2\x82\xAC",
                                        "\xE2\x82",
                                        "\xF0\x9F\x98\x80",
                                        "\xED\xA0\x80"};
    // The shift moves the run against the sixteen-byte blocks, and odd values of the inner offset
    // split a two-byte sequence in its middle.
    for (std::size_t shift = 0; shift < 16; ++shift) {
        for (std::size_t at = 0; at <= run.size(); ++at) {
            for (const std::string_view insert : inserts) {
                std::string input = std::string(shift, 'x') + run;
                input.insert(shift + at, insert);
                std::string kept;
                // Dropping has to come before repairing: "\xC3\t\xBC" closes up to a valid "ü",
                // whereas repairing first would turn both halves into U+FFFD.
                for (const char c : input) {
                    if (c != '\t' && c != '\n' && c != '\r')
                        kept.push_back(c);
                }
                std::string storage;
                EXPECT_EQ(prepare_input(input, false, storage), repair_utf8(kept))
                    << shift << " " << at << " " << insert.size();
            }
        }
    }
}

// Inputs of megabytes: each of these would take hours if any step were quadratic.
TEST(Url, LargeInputs) {
    constexpr std::size_t kCount = 1'000'000;
    std::string segments = "http://h/";
    for (std::size_t i = 0; i < kCount; ++i) segments += "a/";
    // Two bytes for each "a/" and one for the leading slash, 2,000,001 in all.
    EXPECT_EQ(must_parse(segments).pathname().size(), 2 * kCount + 1);

    std::string dots = "http://h/";
    // Each round adds a segment and removes it again, so only the root is left.
    for (std::size_t i = 0; i < kCount; ++i) dots += "abc/../";
    EXPECT_EQ(must_parse(dots).pathname(), "/");

    std::string ats = "http://";
    ats.append(kCount, '@');
    ats += "h/";
    const Url many_ats = must_parse(ats);
    // The last "@" ends the credentials. The 999,999 before it belong to the user name, each
    // encoded as the three bytes "%40".
    EXPECT_EQ(many_ats.username().size(), 3 * (kCount - 1));
    EXPECT_EQ(many_ats.hostname(), "h");

    std::string labels = "http://";
    for (std::size_t i = 0; i < kCount; ++i) labels += "a.";
    labels += "com/";
    EXPECT_EQ(must_parse(labels).hostname().size(), 2 * kCount + 3);

    std::string zeros = "http://h:";
    zeros.append(kCount, '0');
    zeros += "8080/";
    // Leading zeros must not count towards a limit on the port: its value decides, not its number
    // of digits.
    EXPECT_EQ(must_parse(zeros).port(), "8080");

    std::string query = "http://h/?";
    query.append(4 * kCount, ' ');
    // The "x" keeps the spaces inside the query, since spaces at the very end of the input are
    // stripped before parsing.
    query += "x";
    // One byte for "?", three for each space as "%20" and one for "x": 12,000,002.
    EXPECT_EQ(must_parse(query).search().size(), 1 + 3 * 4 * kCount + 1);

    std::string tabs = "http://h/";
    tabs.append(kCount, '\t');
    tabs += "x";
    EXPECT_EQ(must_parse(tabs).pathname(), "/x");

    std::string wide_host = "http://";
    for (std::size_t i = 0; i < kCount / 10; ++i) wide_host += "\xC3\xBC";
    wide_host += "/";
    (void)parse(wide_host);  // too long for IDNA: a failure or a host, never a crash

    std::string idna_labels = "http://";
    for (std::size_t i = 0; i < kCount / 10; ++i) idna_labels += "\xC3\xBC.";
    idna_labels += "com/";
    // Each "ü." becomes "xn--tda.", eight bytes, and "com" adds three: 800,003.
    EXPECT_EQ(must_parse(idna_labels).hostname().size(), 8 * (kCount / 10) + 3);

    std::string ipv4 = "http://0x";
    ipv4.append(kCount, '0');
    ipv4 += "1/";
    // The zeros make the number long but not large: its value is 1, so it must not be taken for an
    // overflow.
    EXPECT_EQ(must_parse(ipv4).hostname(), "0.0.0.1");
}

}  // namespace
}  // namespace yelt::url
