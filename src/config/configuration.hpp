#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/semantic_version.hpp"
#include "window/app_config.hpp"

namespace yelt::config {

inline constexpr std::string_view product_name = "Yelt";
inline constexpr std::string_view package_description = "Yelt desktop application";

// The content security policy of the interface's pages.
std::string content_security_policy();

// The configuration record for an edition; the same code serves every identifier.
window::AppConfig build_configuration(std::string_view bundle_id);

// The configuration's reading of a version text: "major.minor.patch" with an optional "-pre"
// and "+build" part, by the strict rules of parse_semantic_version, the same that the updater
// reads its feed by; anything else fails with "invalid version `<text>`".
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

std::expected<window::PackageInfo, std::string> build_package_info();

}  // namespace yelt::config
