#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace yelt::asset_gen {

// The "'sha256-…'" source expression of a script, taken over its bytes after every CR LF pair
// and every lone CR has been turned into LF, as browsers hash scripts.
std::expected<std::string, std::string> script_hash_source(std::span<const std::uint8_t> script);

}  // namespace yelt::asset_gen
