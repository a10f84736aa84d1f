// A binary export whose name is taken needs a random collision suffix; with a failing secure
// random source (planted under libc) it answers with the source's system error text and writes
// nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "exports/export_file.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;

TEST(ExportRandomSource, ACollisionNameWithoutRandomBytesIsAnsweredNotMade) {
    test_support::PrivateHome home;
    const window::PathResolver paths("io.yelt.desktop");
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    auto first = write_binary_export(paths, "scan.bin", bytes);
    ASSERT_TRUE(first.has_value()) << first.error();
    const fs::path folder = fs::path(*first).parent_path();
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_EQ(write_binary_export(paths, "scan.bin", bytes),
                  std::unexpected(std::string("Input/output error (os error 5)")));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(write_binary_export(paths, "scan.bin", bytes).has_value());
}

}  // namespace
}  // namespace yelt::exports
