#pragma once

// application/x-www-form-urlencoded: the query strings of sign-in addresses and callbacks and
// the bodies of token requests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/percent_encoding.hpp"

namespace yelt::url {

// Splits at "&", then each piece at its first "="; "+" reads as a space and percent-escapes are
// decoded; names and values are UTF-8 with invalid sequences replaced by U+FFFD. Empty pieces
// are skipped; a piece without "=" is a name with an empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Names and values joined as "name=value" pairs with "&": ASCII letters, digits and "*-._" are
// kept, a space becomes "+", every other byte "%XX".
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The decoded values of every pair whose decoded name is exactly `name`, in order.
std::vector<std::string> form_values(std::string_view input, std::string_view name);

}  // namespace yelt::url
