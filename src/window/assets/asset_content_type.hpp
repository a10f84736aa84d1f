#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace yelt::window {

// The Content-Type of a served file: chosen by the key's extension (ignoring case); a key without
// a known extension is sent as UTF-8 text when its body is valid UTF-8 without control bytes
// other than tab, line feed, form feed and carriage return, else as octet stream.
std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> body);

}  // namespace yelt::window
