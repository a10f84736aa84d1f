#pragma once

#include <array>
#include <string_view>

namespace yelt::config {

// The four editions the program knows. Editions are told apart only by exact comparison of the
// whole identifier.
inline constexpr std::string_view production_id = "io.yelt.desktop";
inline constexpr std::string_view qualification_id = "io.yelt.desktop.qualification";
inline constexpr std::string_view reviewer_id = "io.yelt.desktop.malkor-reviewer";
inline constexpr std::string_view sandbox_id = "io.yelt.desktop.sandbox";

inline constexpr std::array<std::string_view, 4> edition_ids = {production_id, qualification_id,
                                                                reviewer_id, sandbox_id};

// The identifier this program was built for.
inline constexpr std::string_view built_bundle_id = YELT_BUNDLE_ID;

inline bool is_sandbox(std::string_view bundle_id) {
    return bundle_id == sandbox_id;
}
inline bool is_production(std::string_view bundle_id) {
    return bundle_id == production_id;
}

}  // namespace yelt::config
