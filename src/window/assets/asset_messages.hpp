#pragma once

#include <string_view>

namespace yelt::window {

// The body of the 500 answer when no key of the fallback chain answers, followed by the name asked
// for.
constexpr std::string_view asset_not_found_prefix = "asset not found: ";

}  // namespace yelt::window
