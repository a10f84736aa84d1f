#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sign_in/auth_catalogue.hpp"
#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

// Ends the broker sign-in: overtakes every start or finish in flight, settles a recoverable
// refresh whose outcome is open, revokes the refresh token that is current at the broker, deletes
// the saved token when it is still one this desktop knows, and empties the state. A saved token
// that is not the session's, when refreshes are not bound to sessions, is
// SIGN_IN_NEEDS_VERIFICATION with the vault left as it is. On any failure the session stays in
// memory.
std::expected<void, sign_in::AuthError> sign_out_broker_session(WorkforceBroker& broker,
                                                                BrokerApi& api,
                                                                const SessionStore& store,
                                                                const BrokerClock& clock);

// The optional token, except that one equal to `token` gives none.
std::optional<std::string> keep_unless_same(const std::optional<std::string>& kept,
                                            std::string_view token);

// Passes the outcome on; a verification rejection also empties the pending refresh.
template <class T>
std::expected<T, sign_in::AuthError> drop_refresh_on_rejection(
    std::expected<T, sign_in::AuthError> outcome, std::optional<PendingRefresh>& pending) {
    if (!outcome && sign_in::is_verification_rejection(outcome.error())) {
        pending.reset();
    }
    return outcome;
}

}  // namespace yelt::workforce_broker
