#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "common/json.hpp"
#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"

namespace yelt::workforce_broker {

// The longest access token accepted, in bytes.
inline constexpr std::size_t max_access_token_bytes = 16'384;
// How far ahead of now a grant may expire.
inline constexpr std::int64_t max_grant_lifetime_ms = 900'000;

// Checks a grant the broker issued: an access token of three non-empty base64url pieces joined
// by "." (at most 16384 bytes), a refresh token of 43 URL-safe characters and an expiresAt after
// now and at most 15 minutes ahead (a fraction is dropped). Anything else is AUTH_RESPONSE_INVALID.
std::expected<BrokerTokenGrant, sign_in::AuthError> parse_broker_session(const Json& answer,
                                                                         std::int64_t now_ms);

// Asks the broker to revoke a refresh token (route `signout`); the answer's content is not read.
std::expected<void, sign_in::AuthError> revoke_broker_session(BrokerApi& broker,
                                                              std::string_view refresh_token);

// Only A-Z, a-z, 0-9, "-" and "_", and at least one of them.
bool is_url_safe_text(std::string_view text);

}  // namespace yelt::workforce_broker
