#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yelt {

// Base64 of RFC 4648. The standard form (section 4: "+", "/") is written with "=" padding; the
// URL-safe form (section 5: "-", "_") without it.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only the form's own alphabet, no white space, padding exactly as the encoder
// writes it (required for the standard form, refused for the URL-safe form), and the unused low
// bits of the last character zero, so that every accepted text is the one encoding of its bytes.
// Anything else gives none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace yelt
