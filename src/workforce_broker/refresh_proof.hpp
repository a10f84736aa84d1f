#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"

namespace yelt::workforce_broker {

// What a recoverable refresh proves it was sent with: base64url (no padding) of the SHA-256 of a
// fixed label followed by the token. It depends on the token alone, so a request sent again, or
// built again for the same token, carries the same proof. The label is not a key.
std::string refresh_request_proof(std::string_view refresh_token);

// The record of a recoverable refresh for the token: its proof, and the session it must stay in
// when the broker binds refreshes to sessions and the session in memory names one.
PendingRefresh pending_refresh_request(std::string_view refresh_token, bool session_binding,
                                       const std::optional<std::string>& session_id);

// Sends the recorded request to `refresh-recoverable` and checks the grant against now (read just
// before sending); a grant for another session than the expected one is SIGN_IN_NEEDS_VERIFICATION.
// Reads and writes no state: the caller keeps or drops its record by the outcome.
std::expected<BrokerTokenGrant, sign_in::AuthError> recover_broker_refresh(
    BrokerApi& broker, const PendingRefresh& request, std::int64_t now_ms);

}  // namespace yelt::workforce_broker
