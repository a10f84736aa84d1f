/*
 * Checks hex_lower in both its forms, returning new text and appending to a string the caller
 * owns.
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace yelt {
namespace {

TEST(HexLower, WritesTwoLowercaseDigitsPerByteHighNibbleFirst) {
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x0a, 0x7f, 0x80, 0xab, 0xf0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "00010a7f80abf0ff");
    EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{}), "");
}

TEST(HexLower, AppendsToExistingText) {
    std::string text = "key:";
    hex_lower(std::vector<std::uint8_t>{0xde, 0xad}, text);
    // Appending no bytes must leave the text already there unchanged.
    hex_lower(std::vector<std::uint8_t>{}, text);
    EXPECT_EQ(text, "key:dead");
}

}  // namespace
}  // namespace yelt
