#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace yelt {

// A version as Semantic Versioning 2.0.0 writes it: MAJOR.MINOR.PATCH, a pre-release after "-"
// and build metadata after "+" (empty when the text has none).
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// A Semantic Versioning 2.0.0 text: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+"; numbers without leading zeros, identifiers of ASCII
// letters, digits and hyphens. None for anything else, with a short account of why. The one
// reading of a version text: the program's own version and the releases of the update feed
// are both read by it.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The text of a version: "1.2.3", with "-pre" and "+build" when the version has them. The text
// of a parsed version is the text it was parsed from.
std::string version_text(const SemanticVersion& version);

// Precedence as Semantic Versioning defines it: numbers compared as numbers, a pre-release
// below its release, pre-release identifiers compared one by one (numeric ones as numbers and
// below alphanumeric ones, a shorter list first when all else is equal); build metadata plays
// no part.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace yelt
