#pragma once

#include <string_view>

namespace yelt {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate code points, nothing
// past U+10FFFF and no cut sequence. The empty text is well-formed.
bool is_valid_utf8(std::string_view text);

}  // namespace yelt
