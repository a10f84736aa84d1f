#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yelt {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

struct EncodeCase {
    std::string bytes;
    std::string standard;
    std::string url;
};

// RFC 4648 section 10 vectors, plus bytes that use the two alphabet-specific characters.
TEST(Base64, EncodesBothForms) {
    const EncodeCase cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.standard);
        EXPECT_EQ(base64url_encode(bytes_of(c.bytes)), c.url);
        EXPECT_EQ(base64_decode(c.standard), bytes_of(c.bytes)) << c.standard;
        EXPECT_EQ(base64url_decode(c.url), bytes_of(c.bytes)) << c.url;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
}

TEST(Base64, StrictStandardDecodingRefusesEveryOtherForm) {
    const std::string refused[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // too much padding
        "Zm9v====",  // a whole group of padding
        "Z===",      // one character cannot hold a byte
        "Zh==",      // unused bits not zero
        "Zm9=",      // unused bits not zero
        "Zg==Zg==",  // padding inside the text
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "-_-_",      // URL-safe alphabet
        "Zm9*",      // not in any alphabet
        std::string("Zm\0v", 4),
    };
    for (const auto& text : refused) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

TEST(Base64, StrictUrlSafeDecodingRefusesEveryOtherForm) {
    const std::string refused[] = {
        "Zg==",   // padding
        "Zm8=",   // padding
        "Z",      // one character cannot hold a byte
        "Zm9vY",  // one character cannot hold a byte
        "Zh",     // unused bits not zero
        "Zm9",    // unused bits not zero
        "+/+/",   // standard alphabet
        "Zm9v ",  // white space
    };
    for (const auto& text : refused) {
        EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace yelt
