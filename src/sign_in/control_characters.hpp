#pragma once

#include <string_view>

namespace yelt::sign_in {

// True when the UTF-8 text holds a C0 control (below U+0020), DEL (U+007F) or a C1 control
// (U+0080 to U+009F).
bool has_control_character(std::string_view text);

}  // namespace yelt::sign_in
