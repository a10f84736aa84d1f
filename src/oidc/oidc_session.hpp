#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "account_storage/session_generation.hpp"
#include "common/json_fwd.hpp"
#include "oidc/session_failure.hpp"
#include "oidc/token_response.hpp"
#include "platform/credential_vault.hpp"

namespace yelt::oidc {

// What a sign-in or a refresh gives the interface. The refresh token stays in the vault.
struct NativeOidcSession {
    std::string access_token;
    std::string expires_at;  // RFC 3339 in UTC
    std::string account_key;

    friend bool operator==(const NativeOidcSession&, const NativeOidcSession&) = default;
};

// {"accessToken":..., "expiresAt":..., "accountKey":...}, in this order.
Json to_json(const NativeOidcSession& session);

// The time as RFC 3339 in UTC with the offset written +00:00: seconds, then a fraction only when
// there is one (3, 6 or 9 digits, the fewest that state it exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Bounds of a token answer.
inline constexpr std::size_t max_token_bytes = 32768;
inline constexpr std::uint64_t min_token_lifetime = 60;
inline constexpr std::uint64_t max_token_lifetime = 86400;

// Checks a token answer, stores its refresh token (when it carries one) as the configuration's
// saved session, and gives the session. When the generation moves while it runs, the entry is
// deleted again and the answer is ACCOUNT_SESSION_CHANGED. The vault's failures are storage
// failures; the others ask for a new sign-in.
std::expected<NativeOidcSession, SessionFailure> save_oidc_session(
    const account_storage::NativeOidcConfig& config, const TokenResponse& response,
    std::string_view credential_namespace, std::uint64_t snapshot, platform::CredentialVault& vault,
    const account_storage::SessionGeneration& generation);

}  // namespace yelt::oidc
