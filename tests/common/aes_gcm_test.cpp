/*
 * Runs Aes256Gcm against published test vectors and then against altered messages. Hex text
 * becomes bytes, a cipher is created from a 32-byte key, and seal fills a buffer of the
 * plaintext's length while handing back the tag separately. open takes that buffer and tag with
 * the same nonce and associated data, and its result says whether they belong together. One cipher
 * object serves several calls in a row, so a call must not disturb the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/aes_gcm.hpp"
#include "common/hex.hpp"

namespace yelt {
namespace {

// Turns each pair of digits into one byte, so "0a" gives 10 and an empty string gives no bytes.
// Writing the bound as i + 1 < size() avoids underflow on empty text and drops an unpaired last
// digit. std::stoi throws if a pair does not start with a hex digit.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Test cases 13 and 16 of the GCM paper by McGrew and Viega, the AES-256 ones with a
// 96-bit nonce.
struct Vector {
    std::string_view key, nonce, plaintext, associated_data, ciphertext, tag;
};
constexpr Vector vectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "525"
     "b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, MatchesThePublishedVectorsInPlaceAndOutOfPlace) {
    for (const auto& v : vectors) {
        const auto key = from_hex(v.key);
        const auto nonce = from_hex(v.nonce);
        const auto plaintext = from_hex(v.plaintext);
        const auto associated = from_hex(v.associated_data);
        // The fixed-size span requires exactly 32 bytes behind the pointer, so a key in the table
        // must have 64 hex digits.
        auto cipher = Aes256Gcm::create(std::span<const std::uint8_t, 32>(key.data(), 32));
        ASSERT_TRUE(cipher.has_value());
        const std::span<const std::uint8_t, 12> nonce_span(nonce.data(), 12);

        std::vector<std::uint8_t> out(plaintext.size());
        auto tag = cipher->seal(nonce_span, associated, plaintext, out);
        ASSERT_TRUE(tag.has_value());
        EXPECT_EQ(hex_lower(out), v.ciphertext);
        EXPECT_EQ(hex_lower(*tag), v.tag);

        // Input and output are now the same buffer, and the result must equal the one written to a
        // separate buffer.
        auto in_place = plaintext;
        ASSERT_TRUE(cipher->seal(nonce_span, associated, in_place, in_place).has_value());
        EXPECT_EQ(in_place, out);
        // out serves as ciphertext and destination here, so its comparisons with the ciphertext
        // have to come before this call.
        ASSERT_TRUE(cipher->open(nonce_span, associated, out, *tag, out));
        EXPECT_EQ(out, plaintext);
    }
}

TEST(Aes256Gcm, RefusesAnyChangeToDataTagOrAssociatedData) {
    const std::vector<std::uint8_t> key(32, 7);
    const std::vector<std::uint8_t> nonce(12, 9);
    const std::span<const std::uint8_t, 12> nonce_span(nonce.data(), 12);
    const std::vector<std::uint8_t> plaintext = {'s', 'e', 'c', 'r', 'e', 't'};
    const std::vector<std::uint8_t> associated = {'m', 'e', 'm', 'b', 'e', 'r'};
    auto cipher = Aes256Gcm::create(std::span<const std::uint8_t, 32>(key.data(), 32));
    ASSERT_TRUE(cipher.has_value());
    std::vector<std::uint8_t> sealed(plaintext.size());
    const auto tag = *cipher->seal(nonce_span, associated, plaintext, sealed);
    std::vector<std::uint8_t> out(sealed.size());

    // Each copy differs from the sealed message in one place: a flipped bit in the third byte, a
    // flipped bit in the last tag byte, or a final 'r' turned into 'x'. Each refused call gets
    // just one of them, so a failure points at the input that went unchecked.
    auto other_data = sealed;
    other_data[2] ^= 0x80;
    auto other_tag = tag;
    other_tag[15] ^= 0x01;
    auto other_associated = associated;
    other_associated.back() = 'x';
    EXPECT_FALSE(cipher->open(nonce_span, associated, other_data, tag, out));
    EXPECT_FALSE(cipher->open(nonce_span, associated, sealed, other_tag, out));
    EXPECT_FALSE(cipher->open(nonce_span, other_associated, sealed, tag, out));
    // The same object keeps working after a refusal.
    EXPECT_TRUE(cipher->open(nonce_span, associated, sealed, tag, out));
    EXPECT_EQ(out, plaintext);
}

}  // namespace
}  // namespace yelt
