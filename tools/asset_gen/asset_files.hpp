#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yelt::asset_gen {

struct AssetFile {
    std::string key;  // "/" followed by the path below the root, "/" between segments
    std::vector<std::uint8_t> bytes;
};

// `what` followed by `path`, for failure texts. Built by appending: GCC 12 at -O3 reports a
// false -Wrestrict overlap inside `"text" + std::string{...}`.
std::string failure(std::string_view what, const std::filesystem::path& path);

// Every regular file below `root` (symbolic links to files are followed), sorted by key in byte
// order.
std::expected<std::vector<AssetFile>, std::string> read_asset_files(
    const std::filesystem::path& root);

}  // namespace yelt::asset_gen
