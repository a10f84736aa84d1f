#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yelt::exports {

inline constexpr std::size_t max_export_name_bytes = 200;

// An export's file name: 1 to 200 bytes of UTF-8, not starting with ".", without control
// characters (U+0000 to U+001F, U+007F to U+009F) and without "/", "\" or ":". Everything else
// passes here; what the file system refuses fails when the file is created.
bool is_valid_export_name(std::string_view name);

// The name tried when the requested one is taken: stem, "-", suffix, ".", extension, where the
// stem is the name without its last "." and what follows (the whole name without a "."), and the
// extension what follows the last "." (empty without one, so the name then ends in ".").
std::string collision_name(std::string_view name, std::string_view suffix);

}  // namespace yelt::exports
