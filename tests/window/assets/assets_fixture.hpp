#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_assets.hpp"
#include "window/assets/interface_asset_table.hpp"

namespace yelt::window::asset_tests {

// The table that the build packed from the fixture folder.
inline const InterfaceAssetTable& fixture_table() {
    return yelt::fixtures::fixture_assets();
}

// The bytes on disk of the fixture file under `key` ("/" + its path in the folder).
std::vector<std::uint8_t> fixture_file(std::string_view key);

// Every file of the fixture folder as a key, in byte order.
std::vector<std::string> fixture_keys();

// The stored stream of a key of the fixture table; fails the test when it is missing.
std::span<const std::uint8_t> fixture_stream(std::string_view key);

}  // namespace yelt::window::asset_tests
