#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "window/assets/interface_asset_table.hpp"
#include "window/scheme.hpp"

namespace yelt::window {

// A file found by the fallback chain: the key that answered and the decoded file.
struct ResolvedAsset {
    std::string key;
    std::vector<std::uint8_t> body;
};

// No key of the fallback chain answered; `name` is the name the request asked for.
struct AssetNotFound {
    std::string name;

    std::string message() const;  // "asset not found: " followed by the name
};

// Looks the request's name p up as "/" + p, "/" + p + ".html", "/" + p + "/index.html" and last
// "/index.html"; the first that decodes answers.
std::expected<ResolvedAsset, AssetNotFound> resolve_app_asset(const InterfaceAssetTable& table,
                                                              std::string_view request_path);

// The whole answer to a request for `request_path` (the URI's path, without query or fragment):
// 200 with the file, its Content-Type and, for a page (a key ending in ".html") when a policy is
// configured (`content_security_policy` is empty when none is), "Content-Security-Policy" with
// the table's hash sources for that page added; 500 with the text "asset not found: " + p when
// nothing answers. Every answer carries "Cache-Control: no-store".
SchemeResponse serve_app_asset(const InterfaceAssetTable& table,
                               std::string_view content_security_policy,
                               std::string_view request_path);

}  // namespace yelt::window
