/*
 * Answers requests for the application's pages and files from the interface asset table. The
 * request path becomes a name, the name becomes a chain of keys, and the first key that the table
 * answers supplies the body. That key, not the requested name, then decides the content type and
 * whether a policy header is added. When the chain fails, the name travels back in the error and
 * becomes the text of the 500 answer.
 */
#include "window/assets/app_asset_serving.hpp"

#include <array>

#include "window/assets/asset_content_type.hpp"
#include "window/assets/asset_messages.hpp"
#include "window/assets/asset_request_name.hpp"
#include "window/assets/content_security_policy.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view start_page_key = "/index.html";

// Every answer tells the web engine not to keep it. A kept copy would be handed to any web view
// of the same web process that asks for the address, without the scheme's handler, which alone
// decides which web views get the application's pages.
void add_no_store(SchemeResponse& response) {
    response.headers.emplace_back("Cache-Control", "no-store");
}

}  // namespace

std::string AssetNotFound::message() const {
    std::string text(asset_not_found_prefix);
    text += name;
    return text;
}

std::expected<ResolvedAsset, AssetNotFound> resolve_app_asset(const InterfaceAssetTable& table,
                                                              std::string_view request_path) {
    std::string name = asset_request_name(request_path);
    // The order sets the precedence: "docs" tries "/docs", "/docs.html", "/docs/index.html" and
    // then "/index.html". An unknown path therefore gets the start page, and the not-found error
    // arises only when the table does not answer for the start page either.
    const std::array<std::string, 4> chain{
        "/" + name,
        "/" + name + ".html",
        "/" + name + "/index.html",
        std::string(start_page_key),
    };
    for (const std::string& key : chain) {
        if (auto body = table.get_asset(key)) {
            return ResolvedAsset{key, std::move(*body)};
        }
    }
    // The keys hold their own copies of the name, so it can be moved out here.
    return std::unexpected(AssetNotFound{std::move(name)});
}

SchemeResponse serve_app_asset(const InterfaceAssetTable& table,
                               std::string_view content_security_policy,
                               std::string_view request_path) {
    auto resolved = resolve_app_asset(table, request_path);
    SchemeResponse response;
    if (!resolved) {
        const std::string message = resolved.error().message();
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        add_no_store(response);
        response.body.assign(message.begin(), message.end());
        return response;
    }
    // The type may depend on the body's bytes, so it is chosen before the body is moved into the
    // response below.
    response.headers.emplace_back("Content-Type",
                                  asset_content_type(resolved->key, resolved->body));
    add_no_store(response);
    if (resolved->key.ends_with(".html") && !content_security_policy.empty()) {
        std::string policy =
            add_csp_hash_sources(content_security_policy, table.csp_hashes_for(resolved->key));
        // A policy of only blanks and semicolons is not empty but holds no directive; without
        // hashes to add the result is empty, and no header is sent.
        if (!policy.empty()) {
            response.headers.emplace_back("Content-Security-Policy", std::move(policy));
        }
    }
    response.body = std::move(resolved->body);
    return response;
}

}  // namespace yelt::window
