/*
 * Reads the fixture folder from disk, so that tests can compare the packed table with the files
 * themselves.
 */
#include "assets_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace yelt::window::asset_tests {

std::vector<std::uint8_t> fixture_file(std::string_view key) {
    // The leading slash has to go: joining an absolute path would replace the folder.
    std::ifstream in(std::filesystem::path(YELT_ASSET_FIXTURE_DIR) / key.substr(1),
                     std::ios::binary);
    EXPECT_TRUE(in) << key;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fixture_keys() {
    const std::filesystem::path root(YELT_ASSET_FIXTURE_DIR);
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            keys.push_back("/" + entry.path().lexically_relative(root).generic_string());
        }
    }
    // Directory iteration has no specified order.
    std::ranges::sort(keys);
    return keys;
}

std::span<const std::uint8_t> fixture_stream(std::string_view key) {
    const auto stream = fixture_table().find_stream(key);
    // An ASSERT cannot be used in a function that returns a value, so a missing key records a
    // failure and yields an empty span.
    EXPECT_TRUE(stream.has_value()) << key;
    return stream.value_or(std::span<const std::uint8_t>{});
}

}  // namespace yelt::window::asset_tests
