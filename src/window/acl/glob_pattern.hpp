#pragma once

#include <string_view>

namespace yelt::window {

// Matches `text` against a glob pattern as grants use them for labels and addresses: `*` any
// run of characters, `?` one character, `[abc]`, `[a-z]` and `[!abc]` one character of (or not
// of) a set; every other character stands for itself. A malformed set matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace yelt::window
