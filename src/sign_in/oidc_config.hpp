#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "common/url.hpp"

namespace yelt::sign_in {

// Every fault of the identity-provider configuration gives this one text.
inline constexpr std::string_view oidc_config_invalid_message =
    "Yelt sign-in is not configured correctly.";

using account_storage::NativeOidcConfig;

// Checks the configuration before anything uses it and gives the validated authority: the
// parsed authority with the trailing slashes of its path removed. Refused (with
// oidc_config_invalid_message, whatever the cause): a client id that is not 1 to 128 ASCII
// letters, digits and "-"; a scope that is empty, over 1024 bytes or holds a control character;
// an authority that is not an https URL on the Microsoft sign-in host, has credentials, a query
// or a fragment, or names no tenant path. The port is not examined.
std::expected<url::Url, std::string> validate_oidc_config(const NativeOidcConfig& config);

// The authorisation and token endpoints under the text form of a validated authority.
std::expected<url::Url, std::string> oidc_authorize_endpoint(std::string_view authority);
std::expected<url::Url, std::string> oidc_token_endpoint(std::string_view authority);

}  // namespace yelt::sign_in
