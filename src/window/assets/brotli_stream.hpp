#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace yelt::window {

// Decodes one whole Brotli stream (RFC 7932). Nothing when the stream is damaged, cut short or
// followed by further bytes. The buffer is first reserved at the stream's length and grown as the
// decoder asks for room, by an estimate taken from the share of the stream already read, so that
// a large file is usually moved at most once.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream);

}  // namespace yelt::window
