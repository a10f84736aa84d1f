#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yelt::window {

// Pieces of the JSON reader's reasons, shared by the readers.

// "invalid value: text that is not JSON (at byte <at>), expected a JSON payload".
std::string malformed_reason(std::size_t at);
// A number as it is quoted in a reason: its text, cut short when long.
std::string quoted_number(std::string_view json);
// "invalid type: <what json is>, expected <expected>".
std::string invalid_type(std::string_view json, std::string_view expected);
bool has_fraction_or_exponent(std::string_view number);
// Where the number at the start of `json` ends.
std::size_t number_length(std::string_view json);
std::string_view trim(std::string_view json);

}  // namespace yelt::window
