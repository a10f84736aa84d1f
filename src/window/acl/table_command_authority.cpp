/*
 * Decides calls by looking up the command key in a resolved table of grants. refuse checks the
 * denied grants first and then needs one allowed grant that applies, so a deny wins over an allow
 * and a command without an entry is refused.
 */
#include "window/acl/table_command_authority.hpp"

#include <algorithm>

#include "common/text_format.hpp"
#include "window/acl/glob_pattern.hpp"

namespace yelt::window {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [text](const std::string& pattern) { return glob_match(pattern, text); });
}

// The two kinds do not overlap: a local page never satisfies a RemotePages grant, even if a
// pattern would match its address.
bool covers_origin(const GrantContext& context, const PageOrigin& origin) {
    if (std::holds_alternative<LocalPages>(context)) {
        return origin.local;
    }
    return !origin.local && any_match(std::get<RemotePages>(context).url_patterns, origin.url);
}

bool any_applies(const std::vector<Grant>& grants, const InvokeRequest& request) {
    return std::any_of(grants.begin(), grants.end(),
                       [&](const Grant& grant) { return grant_applies(grant, request); });
}

}  // namespace

// The origin must fit, and then either label is enough. A grant with both pattern lists empty
// covers no call, since any_of over an empty list is false.
bool grant_applies(const Grant& grant, const InvokeRequest& request) {
    return covers_origin(grant.context, request.origin) &&
           (any_match(grant.window_patterns, request.window_label) ||
            any_match(grant.webview_patterns, request.webview_label));
}

TableCommandAuthority::TableCommandAuthority(Manifests manifests, ResolvedCommandTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

std::optional<std::string> TableCommandAuthority::refuse(const InvokeRequest& request) const {
    const std::string& key = request.command;
    // Only the origin counts here: the window and web-view patterns of a denied grant are not
    // consulted, so it blocks the command in every window showing such a page.
    if (auto denied = table_.denied.find(key);
        denied != table_.denied.end() &&
        std::any_of(denied->second.begin(), denied->second.end(), [&](const Grant& grant) {
            return covers_origin(grant.context, request.origin);
        })) {
        return format_text(not_allowed_by_acl, key);
    }
    auto allowed = table_.allowed.find(key);
    if (allowed == table_.allowed.end() || !any_applies(allowed->second, request)) {
        return format_text(not_allowed_by_acl, key);
    }
    return std::nullopt;
}

}  // namespace yelt::window
