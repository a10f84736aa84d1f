#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace yelt {

// The failed result of an operation whose error is a text: `return fail(messages::x);`.
inline std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

}  // namespace yelt
