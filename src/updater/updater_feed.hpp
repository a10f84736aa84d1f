#pragma once

// The update feed: one JSON document describing the newest release,
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-12-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign text>"}}}
// `version` is a semantic version; `notes` and `pub_date` are optional texts; each platform
// entry holds the https address of the package and the whole text of its minisign signature.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "common/semantic_version.hpp"

namespace yelt::updater {

// The platform key of this build.
inline constexpr std::string_view update_platform = "linux-x86_64";

struct Release {
    std::string version_text;
    SemanticVersion version;
    std::string notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
    friend bool operator==(const Release&, const Release&) = default;
};

// The feed's release for `platform`; the failure is the member's sentence.
std::expected<Release, std::string> parse_feed(std::string_view body, std::string_view platform);

// What `check` answers for a release newer than the running version.
Json release_description(const Release& release, std::string_view current_version);

}  // namespace yelt::updater
