#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "window/app_config.hpp"

namespace yelt::updater {

// A Semantic Versioning 2.0.0 text: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+"; numbers without leading zeros, identifiers of ASCII
// letters, digits and hyphens. None for anything else, with a short account of why.
std::expected<window::SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence as Semantic Versioning defines it: numbers compared as numbers, a pre-release
// below its release, pre-release identifiers compared one by one (numeric ones as numbers and
// below alphanumeric ones, a shorter list first when all else is equal); build metadata plays
// no part.
std::strong_ordering compare_precedence(const window::SemanticVersion& a,
                                        const window::SemanticVersion& b);

}  // namespace yelt::updater
