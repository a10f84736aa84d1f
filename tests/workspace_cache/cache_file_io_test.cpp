/*
 * Checks reading a file whole and reading it split into a fixed-size header and the rest. The
 * tests write known bytes or use kernel files, then compare the results with those bytes or with a
 * plain stream read.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "common/os_error.hpp"
#include "support/temp_dir.hpp"
#include "workspace_cache/cache_file_io.hpp"

namespace yelt::workspace_cache {
namespace {

std::string numbered_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 251 term breaks the 256-byte repeat of i * 7: index 0 gives 0 and index 256
        // gives 1793, stored as 1, so a block read from the wrong offset shows up.
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReadFileAfterHeader, SplitsFilesOfEverySizeAtTheHeader) {
    const test_support::TempDir temp;
    const auto path = temp.path() / "file";
    for (const std::size_t size : {0, 1, 17, 18, 19, 34, 4096, 300'001}) {
        const std::string bytes = numbered_bytes(size);
        // The temporary stream closes at the end of this statement, which flushes the bytes before
        // they are read back.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        std::array<std::uint8_t, 18> header{};
        const auto split = read_file_after_header(path, header);
        ASSERT_TRUE(split.has_value()) << size;
        // A short file is not an error: the outer result holds a value and the inner one is empty.
        // At 17 bytes there is no split; at 18 the rest is present but an empty string.
        if (size < header.size()) {
            EXPECT_FALSE(split->has_value()) << size;
        } else {
            ASSERT_TRUE(split->has_value()) << size;
            EXPECT_EQ(std::string(header.begin(), header.end()), bytes.substr(0, header.size()));
            EXPECT_EQ(**split, bytes.substr(header.size())) << size;
        }
        EXPECT_EQ(read_whole_file(path), bytes) << size;
    }
}

TEST(ReadFileAfterHeader, ReadsPastTheSizeTheFileClaims) {
    // The kernel's files claim no size at all.
    for (const char* path : {"/proc/self/cmdline", "/proc/version"}) {
        // A reader that sized its buffer from the reported length alone would return nothing here.
        const auto read = read_whole_file(path);
        ASSERT_TRUE(read.has_value()) << path;
        EXPECT_FALSE(read->empty()) << path;
        EXPECT_EQ(*read, content_of(path)) << path;
    }
}

TEST(ReadFileAfterHeader, GivesTheSystemsTextForAMissingFile) {
    const test_support::TempDir temp;
    std::array<std::uint8_t, 4> header{};
    EXPECT_EQ(read_file_after_header(temp.path() / "absent", header),
              std::unexpected(os_error_text(ENOENT)));
}

}  // namespace
}  // namespace yelt::workspace_cache
