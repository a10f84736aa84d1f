#pragma once

#include <span>
#include <string>
#include <string_view>

#include "window/acl/acl.hpp"

namespace yelt::window {

// "own_command" -> "own-command".
std::string kebab_case(std::string_view command);

// "allow-<kebab>" allowing exactly the command, and "deny-<kebab>" denying exactly it.
Permission allow_permission(std::string_view command);
Permission deny_permission(std::string_view command);

// A manifest with the allow and deny permission of each command and, when `default_members`
// is given, a default set named "default" with those permission identifiers in that order.
Manifest manifest_for_commands(std::span<const std::string_view> commands,
                               std::optional<std::vector<std::string>> default_members);

}  // namespace yelt::window
