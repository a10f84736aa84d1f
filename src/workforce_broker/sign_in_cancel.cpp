/*
 * Overtakes a sign-in in flight, then clears its traces under the lock or undoes it if it had
 * already finished.
 */
#include "workforce_broker/sign_in_cancel.hpp"

#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_grant.hpp"

namespace yelt::workforce_broker {

std::expected<void, sign_in::AuthError> cancel_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store,
    const std::optional<std::string>& attempt_id) {
    // Moved before waiting for the lock, so that a start or finish holding it sees the change at
    // its next check.
    broker.generation.fetch_add(1);
    auto locked = YELT_TRY(lock_broker_state(broker));
    BrokerState& state = *locked;
    state.pending_sign_in.reset();

    if (state.deferred_error) {
        auto deferred = std::move(*state.deferred_error);
        state.deferred_error.reset();
        return std::unexpected(std::move(deferred));
    }
    if (!attempt_id || state.finished_attempt_id != *attempt_id || !state.session) {
        return {};
    }
    const auto refresh_token = state.session->refresh_token;
    // A failed removal is reported only after the revocation and the reset, so it stops neither.
    auto removed = store.remove(refresh_token);
    (void)revoke_broker_session(api, refresh_token);
    reset_broker_state(state);
    if (!removed) {
        return std::unexpected(sign_in::storage_auth_error(removed.error()));
    }
    return {};
}

}  // namespace yelt::workforce_broker
