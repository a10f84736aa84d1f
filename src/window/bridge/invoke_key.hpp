#pragma once

#include <string>

namespace yelt::window {

// A fresh random key for this launch, as 32 lowercase hexadecimal digits.
std::string new_invoke_key();

}  // namespace yelt::window
