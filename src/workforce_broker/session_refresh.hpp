#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

// A session is answered from memory while more than this is left before it expires...
inline constexpr std::int64_t refresh_margin_ms = 60'000;
// ...and while it is younger than this.
inline constexpr std::int64_t session_reuse_ms = 840'000;

// Gives the interface a usable access token: the session in memory while it is fresh, otherwise
// a new grant for the saved refresh token, rotated into the vault and installed. After a restart
// this is how a saved sign-in comes back. None when there is no broker sign-in at all. A grant
// the vault has not taken yet is kept as the unsaved grant and stored first on the next call; a
// recoverable refresh whose outcome is open is sent again unchanged. A failure that is not
// transient stops answers from memory until a session is installed again.
std::expected<std::optional<WorkforceSession>, sign_in::AuthError> refresh_broker_session(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store, bool force,
    const BrokerClock& clock);

// Network failures, 408, 429 and 5xx answers: worth trying again later as things are.
bool is_transient_refresh_failure(const sign_in::AuthError& error);

}  // namespace yelt::workforce_broker
