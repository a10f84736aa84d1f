#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "window/app_config.hpp"

namespace yelt::config {

inline constexpr std::string_view product_name = "Yelt";
inline constexpr std::string_view version_text = "0.2.79";
inline constexpr std::string_view package_description = "Yelt desktop application";

// The content security policy of the interface's pages.
std::string content_security_policy();

// The configuration record for an edition; the same code serves every identifier.
window::AppConfig build_configuration(std::string_view bundle_id);

// Parses "major.minor.patch" with an optional "-pre" and "+build" part.
std::expected<window::SemanticVersion, std::string> parse_version(std::string_view text);

std::expected<window::PackageInfo, std::string> build_package_info();

}  // namespace yelt::config
