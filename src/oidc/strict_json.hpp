#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace yelt::oidc {

// Parses a JSON object and gives it only when none of the named members appears more than once
// at its top level (the reader itself would keep the last one silently). Anything that is not
// a JSON object gives none.
std::optional<nlohmann::json> read_object_with_single_members(
    std::string_view text, std::initializer_list<std::string_view> members);

}  // namespace yelt::oidc
