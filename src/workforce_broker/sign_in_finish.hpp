#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

inline constexpr std::size_t max_email_code_bytes = 32;
// How long a Google attempt may wait for its finish.
inline constexpr std::int64_t google_attempt_lifetime_ms = 600'000;

// Turns the pending attempt into a broker session: exchanges it at the broker, checks the grant,
// saves the new refresh token, revokes the tokens it replaces and installs the session. A repeat
// of the finished attempt answers the current session without a request; a Google attempt the
// broker has not verified yet answers none. A start, cancel or sign-out that overtook the finish
// (the generation moved) makes it give the new session up again.
std::expected<std::optional<WorkforceSession>, sign_in::AuthError> finish_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store, std::string_view attempt_id,
    const std::optional<std::string>& code, const BrokerClock& clock);

}  // namespace yelt::workforce_broker
