/*
 * Pins down the sealed form of a cached workspace by sealing small texts and opening them again,
 * whole or altered. Opening needs the same key and scope that sealed the bytes, and answers no
 * text when anything is off. Two helpers carry the files as byte vectors, so that tests can cut
 * them and change single bytes between the two steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workspace_cache/sealed_format.hpp"

namespace yelt::workspace_cache {
namespace {

constexpr CacheKey test_key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::string_view scope = "member-acme%2Fco_7";

std::vector<std::uint8_t> seal(std::string_view text, std::string_view under = scope,
                               const CacheKey& key = test_key) {
    auto sealed = workspace_cipher(key, under, text);
    // A failed seal is recorded here and yields an empty vector; a fatal assertion cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(sealed.has_value());
    const std::string bytes = sealed.value_or(std::string());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::string> open(const CacheKey& key, std::string_view under,
                                const std::vector<std::uint8_t>& file) {
    return open_sealed_workspace(key, under, std::string(file.begin(), file.end()));
}

TEST(SealedFormat, LaysOutMagicVersionNonceCiphertextAndTag) {
    const auto empty = seal("");
    // The fixed cost is 34 bytes: 6 of header, 12 of nonce and 16 of tag. The header ends in a
    // zero byte, which is why the expected strings give their length.
    ASSERT_EQ(empty.size(), 34U);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 6), std::string("YLWC\x31\x00", 6));
    // An empty document opens as an empty string, which is distinct from the missing value that a
    // refusal gives.
    EXPECT_EQ(open(test_key, scope, empty), std::optional<std::string>(""));

    const std::string text = R"({"schemaVersion":1,"tenantId":"t"})";
    const auto file = seal(text);
    ASSERT_EQ(file.size(), text.size() + 34);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), std::string("YLWC\x31\x00", 6));
    // The text itself is not in the file.
    EXPECT_EQ(std::string(file.begin(), file.end()).find("tenantId"), std::string::npos);
    EXPECT_EQ(open(test_key, scope, file), text);
}

TEST(SealedFormat, EverySealDrawsItsOwnNonce) {
    const auto first = seal("same text");
    const auto second = seal("same text");
    // Bytes 6 to 17 are the nonce. Key, scope and text are the same in both seals, so the draw is
    // what sets the files apart.
    EXPECT_NE(std::vector(first.begin() + 6, first.begin() + 18),
              std::vector(second.begin() + 6, second.begin() + 18));
    EXPECT_NE(first, second);
    EXPECT_EQ(open(test_key, scope, first), "same text");
    EXPECT_EQ(open(test_key, scope, second), "same text");
}

TEST(SealedFormat, AnySingleChangedByteAfterTheHeaderIsRefused) {
    const auto file = seal(R"({"schemaVersion":1,"tenantId":"t","jobs":[]})");
    // Nonce, ciphertext and tag: every byte from offset 6 on.
    for (std::size_t at = 6; at < file.size(); ++at) {
        // A fresh copy each time keeps the damage to one byte. The 44-byte text makes a 78-byte
        // file: nonce at 6 to 17, ciphertext at 18 to 61, tag at 62 to 77.
        auto tampered = file;
        tampered[at] ^= 0x01;
        EXPECT_EQ(open(test_key, scope, tampered), std::nullopt) << "byte " << at;
    }
}

TEST(SealedFormat, RefusesFilesThatBreakTheAcceptanceRules) {
    const auto file = seal("{}");
    auto other_version = file;
    other_version[4] = 0x32;
    auto other_magic = file;
    other_magic[0] = 'X';
    CacheKey other_key = test_key;
    // Only the last of the 32 key bytes differs, so a key compared or used in part would show up.
    other_key[31] ^= 0xFF;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string_view scope;
        CacheKey key;
    };
    const std::vector<std::uint8_t> header_only = {'Y', 'L', 'W', 'C', 0x31, 0x00};
    // The short files stop just below a boundary: 17 bytes is one short of a full nonce, 33 one
    // short of the smallest file. The cut tag leaves 35 of 36 bytes, long enough for the layout,
    // so length alone cannot refuse it.
    const Case cases[] = {
        {"version 0x32", other_version, scope, test_key},
        {"another magic", other_magic, scope, test_key},
        {"another scope", file, "member-other", test_key},
        {"another key", file, scope, other_key},
        {"17 bytes", std::vector(file.begin(), file.begin() + 17), scope, test_key},
        {"33 bytes with a correct header", std::vector(file.begin(), file.begin() + 33), scope,
         test_key},
        {"header only", header_only, scope, test_key},
        {"empty", {}, scope, test_key},
        {"cut tag", std::vector(file.begin(), file.end() - 1), scope, test_key},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.key, c.scope, c.bytes), std::nullopt) << c.what;
    }
}

TEST(SealedFormat, RefusesAuthenticTextThatIsNotUtf8) {
    // \xC3 opens a two-byte sequence that \x28 cannot continue. Sealing accepts such text, and
    // key, scope and tag all match, so the refusal comes from the check of the opened text.
    const auto file = seal("\xC3\x28 not UTF-8");
    EXPECT_EQ(open(test_key, scope, file), std::nullopt);
}

}  // namespace
}  // namespace yelt::workspace_cache
