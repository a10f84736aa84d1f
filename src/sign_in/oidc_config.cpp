/*
 * Checks the sign-in configuration and builds the identity provider's endpoint addresses.
 * Validation yields a parsed authority; the endpoint functions take the text form of one, append a
 * fixed path and parse the result again. They repeat none of the scheme, host or credential
 * checks, so the authority must have come through validate_oidc_config first.
 */
#include "sign_in/oidc_config.hpp"

#include <algorithm>

#include "config/deployment_values.hpp"
#include "sign_in/control_characters.hpp"

namespace yelt::sign_in {
namespace {

std::unexpected<std::string> config_invalid() {
    return std::unexpected(std::string(oidc_config_invalid_message));
}

bool valid_client_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

bool valid_scope(std::string_view scope) {
    return !scope.empty() && scope.size() <= 1024 && !has_control_character(scope);
}

// The result is a view into the caller's text and must not outlive it. Text made only of slashes
// becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

std::expected<url::Url, std::string> endpoint(std::string_view authority, std::string_view path) {
    // Stripping before the join keeps a single slash between the parts: a path "/tenant/" becomes
    // "/tenant/oauth2/v2.0/token".
    std::string text(without_trailing_slashes(authority));
    text += path;
    auto parsed = url::parse(text);
    if (!parsed) {
        return config_invalid();
    }
    return std::move(*parsed);
}

}  // namespace

std::expected<url::Url, std::string> validate_oidc_config(const NativeOidcConfig& config) {
    if (!valid_client_id(config.client_id) || !valid_scope(config.scope)) {
        return config_invalid();
    }
    auto authority = url::parse(config.authority);
    if (!authority || authority->scheme() != "https" ||
        authority->hostname() != deployment::microsoft_sign_in_host ||
        !authority->username().empty() || !authority->password().empty() ||
        authority->query().has_value() || authority->fragment().has_value()) {
        return config_invalid();
    }
    authority->set_pathname(without_trailing_slashes(authority->pathname()));
    // A path of "/" or "///" names no tenant: once stripped, at most the leading slash is left,
    // which is under two characters.
    if (authority->pathname().size() < 2) {
        return config_invalid();
    }
    return std::move(*authority);
}

std::expected<url::Url, std::string> oidc_authorize_endpoint(std::string_view authority) {
    return endpoint(authority, "/oauth2/v2.0/authorize");
}

std::expected<url::Url, std::string> oidc_token_endpoint(std::string_view authority) {
    return endpoint(authority, "/oauth2/v2.0/token");
}

}  // namespace yelt::sign_in
