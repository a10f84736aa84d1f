#pragma once

// Renewing the saved work-account session without the member: the stored refresh token is
// redeemed at the token endpoint, and the vault entry follows the answer (a new refresh token
// replaces it, an expired or withdrawn grant removes it).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/oidc_session.hpp"
#include "oidc/session_failure.hpp"
#include "oidc/sign_in_context.hpp"

namespace yelt::oidc {

// True only for the OAuth error codes "interaction_required" and "invalid_grant", exactly.
bool is_expired_grant_error(std::optional<std::string_view> error_code);

// The refresh itself, with the caller's locks held. Each failure carries the kind that the step
// that failed gives it.
std::expected<NativeOidcSession, SessionFailure> refresh_oidc_session(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, std::uint64_t snapshot);

// The whole refresh job: the storage mutex, oidc-session.lock and the generation check
// (hold_oidc_session), then the refresh.
std::expected<NativeOidcSession, SessionFailure> oidc_refresh_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, std::uint64_t snapshot);

}  // namespace yelt::oidc
