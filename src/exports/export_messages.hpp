#pragma once

#include <string_view>

namespace yelt::exports {

// The failure texts of the exports, passed on unchanged to the interface.
inline constexpr std::string_view text_too_large_message = "Export exceeds the local sample limit.";
inline constexpr std::string_view bytes_too_large_message =
    "Original exceeds the local export limit.";
inline constexpr std::string_view invalid_name_message = "Invalid export filename.";
inline constexpr std::string_view no_downloads_folder_message = "unknown path";
inline constexpr std::string_view clock_before_1970_message =
    "second time provided was later than self";

}  // namespace yelt::exports
