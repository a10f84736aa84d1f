/*
 * Checks SHA-256 digests through hex_lower, both for whole inputs and for a message fed to a
 * Sha256 object in pieces.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/hex.hpp"

namespace yelt {
namespace {

struct DigestCase {
    std::string input;
    std::string digest;
};

// FIPS 180-2 examples and a message longer than one block.
TEST(Sha256, MatchesKnownDigests) {
    // The 56-byte message needs a second 64-byte block, as its padding takes at least 9 more bytes
    // (56 + 9 = 65).
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_lower(sha256(c.input)), c.digest) << c.input.size() << " bytes";
    }
}

TEST(Sha256, IncrementalDigestEqualsOneShotAndStartsOverAfterFinish) {
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 hasher;
    // The 56 bytes go in as eight pieces of 7.
    for (std::size_t i = 0; i < text.size(); i += 7) {
        const std::string piece = text.substr(i, 7);
        hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }
    EXPECT_EQ(hasher.finish(), sha256(text));
    // The first finish reset the hasher, so finishing again without input gives the digest of an
    // empty message.
    EXPECT_EQ(hasher.finish(), sha256(std::string_view{}));
}

}  // namespace
}  // namespace yelt
