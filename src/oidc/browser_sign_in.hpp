#pragma once

// The interactive work-account sign-in: authorisation code with PKCE through the default
// browser and a loopback redirect, the code exchange, and the stored session.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/oidc_session.hpp"
#include "oidc/sign_in_context.hpp"

namespace yelt::oidc {

// The browser sign-in under the locks the caller holds: listener, browser, callback, exchange.
std::expected<NativeOidcSession, std::string> run_oidc_sign_in(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, const std::optional<std::string>& login_hint,
    std::uint64_t snapshot);

// Redeems the authorisation code at the token endpoint and stores the session it grants.
std::expected<NativeOidcSession, std::string> exchange_authorization_code(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view authority, std::string_view credential_namespace, std::string_view code,
    std::string_view verifier, std::string_view redirect_uri, std::uint64_t snapshot);

// The whole sign-in job: the storage mutex (waited for), then oidc-session.lock (never waited
// for), then the browser sign-in; both are released on every path, the file lock first.
std::expected<NativeOidcSession, std::string> oidc_sign_in_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    const std::optional<std::string>& login_hint, std::string_view credential_namespace,
    std::uint64_t snapshot);

// The largest token answer read.
inline constexpr std::size_t max_token_answer_bytes = 1024 * 1024;

}  // namespace yelt::oidc
