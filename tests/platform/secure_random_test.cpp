#include "platform/secure_random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "support/system_call_faults.hpp"

namespace yelt::platform {
namespace {

TEST(SecureRandom, GivesTheAskedNumberOfFreshBytes) {
    EXPECT_TRUE(secure_random_bytes(0).value().empty());
    std::set<std::vector<std::uint8_t>> draws;
    for (int i = 0; i < 16; ++i) {
        const auto bytes = secure_random_bytes(32).value();
        ASSERT_EQ(bytes.size(), 32u);
        draws.insert(bytes);
    }
    EXPECT_EQ(draws.size(), 16u);
}

TEST(SecureRandom, FillsLargeBuffersCompletely) {
    // getrandom hands out at most 32 MiB per call; a buffer past that needs several calls.
    std::vector<std::uint8_t> buffer(33 * 1024 * 1024 + 5, 0);
    ASSERT_TRUE(fill_secure_random(buffer).has_value());
    const std::size_t tail_zeros = std::count(buffer.end() - 4096, buffer.end(), std::uint8_t{0});
    EXPECT_LT(tail_zeros, 64u);  // 4096 random bytes hold about 16 zeros
}

TEST(SecureRandom, AFailingSourceIsReportedToTheCaller) {
    std::vector<std::uint8_t> buffer(16);
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_EQ(fill_secure_random(buffer),
                  std::unexpected(std::error_code(EIO, std::generic_category())));
        EXPECT_FALSE(secure_random_bytes(8).has_value());
    }
    EXPECT_TRUE(fill_secure_random(buffer).has_value());
}

}  // namespace
}  // namespace yelt::platform
