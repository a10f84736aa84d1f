#include "platform/secure_random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace yelt::platform {
namespace {

TEST(SecureRandom, GivesTheAskedNumberOfFreshBytes) {
    EXPECT_TRUE(secure_random_bytes(0).empty());
    std::set<std::vector<std::uint8_t>> draws;
    for (int i = 0; i < 16; ++i) {
        const auto bytes = secure_random_bytes(32);
        ASSERT_EQ(bytes.size(), 32u);
        draws.insert(bytes);
    }
    EXPECT_EQ(draws.size(), 16u);
}

TEST(SecureRandom, FillsLargeBuffersCompletely) {
    // getrandom hands out at most 32 MiB per call; a buffer past that needs several calls.
    std::vector<std::uint8_t> buffer(33 * 1024 * 1024 + 5, 0);
    fill_secure_random(buffer);
    const std::size_t tail_zeros = std::count(buffer.end() - 4096, buffer.end(), std::uint8_t{0});
    EXPECT_LT(tail_zeros, 64u);  // 4096 random bytes hold about 16 zeros
}

}  // namespace
}  // namespace yelt::platform
