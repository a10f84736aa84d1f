#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace yelt::window {

// Decodes one whole Brotli stream (RFC 7932). Nothing when the stream is damaged, cut short or
// followed by further bytes. The buffer is first reserved at the stream's length and grown by the
// pieces the decoder hands out of its window; a file smaller than the 4 MiB window arrives in one
// piece, so it is copied once into a buffer of exactly its size.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream);

}  // namespace yelt::window
