#pragma once

#include <string>
#include <string_view>

namespace yelt::window {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes) noexcept;

}  // namespace yelt::window
