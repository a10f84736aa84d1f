#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace yelt::asset_gen {

// Every stream of the table declares a 22-bit (4 MiB) window.
inline constexpr int window_bits = 22;

// The file as one Brotli stream: compressed at `quality` (0 to 11), or, when that is no shorter,
// stored: the file in uncompressed meta-blocks (one per 16 MiB) followed by an empty last
// meta-block, 4 or 5 bytes longer than a file of up to 16 MiB. The stream is decoded again and
// compared with the file before it is returned. An empty file is the one byte of an empty last
// meta-block after the window bits.
std::expected<std::vector<std::uint8_t>, std::string> pack_brotli_stream(
    std::span<const std::uint8_t> file, int quality);

// The stored form alone.
std::vector<std::uint8_t> stored_brotli_stream(std::span<const std::uint8_t> file);

}  // namespace yelt::asset_gen
