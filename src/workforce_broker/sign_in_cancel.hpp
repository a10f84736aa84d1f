#pragma once

#include <expected>
#include <optional>
#include <string>

#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

// Abandons the broker sign-in under way: every start or finish in flight is overtaken, the
// pending attempt is dropped, and an error a finish could not report itself is handed out (once).
// Naming the attempt that already finished undoes it: the saved token is deleted when it is still
// that session's, the session is revoked at the broker (its outcome ignored) and the state
// emptied. The broker being unreachable never makes a cancel fail.
std::expected<void, sign_in::AuthError> cancel_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store,
    const std::optional<std::string>& attempt_id);

}  // namespace yelt::workforce_broker
