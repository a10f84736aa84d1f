/*
 * Pins down how form-encoded text is parsed and written, and how plain percent-decoding differs
 * from it. Parsing splits the text into pairs before decoding names and values, and serializing
 * does the reverse, so pairs survive a round trip. Malformed escapes stay as literal text, while
 * bytes that are not UTF-8 become U+FFFD, except in percent_decode, which returns them raw.
 */
#include "common/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace yelt::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, Parse) {
    struct Case {
        const char* input;
        Pairs expected;
    };
    // In "%41%2B=%2b%zz" the pair is split at the literal '=', then %41%2B becomes "A+" and %2b%zz
    // becomes "+%zz", since zz is not hex. Only the first '=' splits a pair, empty pieces between
    // '&' vanish, and ';' is ordinary text.
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%41%2B=%2b%zz", {{"A+", "+%zz"}}},
        {"a=%C3%BC", {{"a", "\xC3\xBC"}}},
        {"a=%FF&b=%C3", {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBD"}}},
        {"a=\xFF", {{"a", "\xEF\xBF\xBD"}}},
        {"%=%2&x=%2G", {{"%", "%2"}, {"x", "%2G"}}},
        {"a=1;b=2", {{"a", "1;b=2"}}},
        {"a=%00", {{"a", std::string(1, '\0')}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_form_urlencoded(c.input), c.expected) << c.input;
    }
}

TEST(FormUrlencoded, Serialize) {
    EXPECT_EQ(serialize_form_urlencoded({}), "");
    EXPECT_EQ(serialize_form_urlencoded({{"", ""}}), "=");
    EXPECT_EQ(serialize_form_urlencoded({{"client_id", "abc-123"},
                                         {"scope", "openid profile offline_access"},
                                         {"redirect_uri", "http://127.0.0.1:5123/"}}),
              "client_id=abc-123&scope=openid+profile+offline_access"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123%2F");
    EXPECT_EQ(serialize_form_urlencoded({{"k", "AZaz09*-._"}}), "k=AZaz09*-._");
    // A space is written as '+', so a literal plus has to become %2B or the two could not be told
    // apart when read back.
    EXPECT_EQ(serialize_form_urlencoded({{"k", "!'()~+&=%#?/ "}}),
              "k=%21%27%28%29%7E%2B%26%3D%25%23%3F%2F+");
    EXPECT_EQ(serialize_form_urlencoded({{"\xC3\xBC", "\x01"}}), "%C3%BC=%01");
    EXPECT_EQ(serialize_form_urlencoded({{"login_hint", "a b@example.com"}}),
              "login_hint=a+b%40example.com");
}

// Comparing whole vectors also checks pair order and repeated names. The pair of two empty strings
// survives because it is written as "=", not as an empty piece that parsing would skip.
TEST(FormUrlencoded, SerializedPairsParseBack) {
    const Pairs samples[] = {
        {{"a", "1"}, {"a", "2"}},
        {{"space and+plus", "=&%"}, {"", ""}},
        {{"state", "Zm9v_-"}, {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
    };
    for (const Pairs& pairs : samples) {
        EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
    }
}

TEST(FormUrlencoded, ValuesOfOneName) {
    EXPECT_EQ(form_values("state=x&code=abc&state=y", "state"),
              (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(form_values("code=a&code=a", "code"), (std::vector<std::string>{"a", "a"}));
    // Names are compared after decoding, so st%61te counts as state; the match is exact and
    // case-sensitive.
    EXPECT_EQ(form_values("st%61te=s&code=c", "state"), (std::vector<std::string>{"s"}));
    EXPECT_EQ(form_values("State=s&state2=t", "state"), std::vector<std::string>{});
    EXPECT_EQ(form_values("", "code"), std::vector<std::string>{});
    // A name with an empty value yields one empty string, whereas an absent name yields an empty
    // list.
    EXPECT_EQ(form_values("code=", "code"), (std::vector<std::string>{""}));
}

TEST(PercentDecode, Bytes) {
    EXPECT_EQ(percent_decode("%e2%82%AC"), "\xE2\x82\xAC");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
    EXPECT_EQ(percent_decode("%FF"), "\xFF");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("%G1%4"), "%G1%4");
    EXPECT_EQ(percent_decode("%"), "%");
    // The first '%' is followed by "%4", which is not two hex digits, so it stays and decoding
    // resumes at %41.
    EXPECT_EQ(percent_decode("%%41"), "%A");
}

TEST(PercentDecode, AsUtf8) {
    EXPECT_EQ(percent_decode_utf8("/caf%C3%A9"), "/caf\xC3\xA9");
    // The expected literal is split because a 'b' right after \xBD would be read as part of the
    // hex escape.
    EXPECT_EQ(percent_decode_utf8("/a%FFb"),
              "/a\xEF\xBF\xBD"
              "b");
    // A sequence cut short is replaced as a whole, so these two bytes give one U+FFFD.
    EXPECT_EQ(percent_decode_utf8("%E2%82"), "\xEF\xBF\xBD");
    // A surrogate's encoding is three invalid bytes, each replaced on its own.
    EXPECT_EQ(percent_decode_utf8("%F0%9F%98%80%ED%A0%80"),
              "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_utf8("\xC3"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace yelt::url
