#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "common/json_fwd.hpp"
#include "sign_in/auth_error.hpp"

namespace yelt::workforce_broker {

struct PendingSignIn {
    std::string attempt_id;
    std::string verifier;
    std::int64_t started_at_ms = 0;
    std::uint64_t generation = 0;
    bool google = false;
};

struct BrokerSession {
    std::string access_token;
    std::string refresh_token;
    std::optional<std::string> session_id;
    std::int64_t expires_at_ms = 0;
    std::int64_t obtained_at_ms = 0;
};

// A grant issued by refresh that has not yet replaced the saved refresh token.
struct UnsavedGrant {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at_ms = 0;
    std::string previous_refresh_token;
};

struct PendingRefresh {
    std::string refresh_token;
    std::string proof;
    std::optional<std::string> expected_session_id;

    friend bool operator==(const PendingRefresh&, const PendingRefresh&) = default;
};

struct BrokerState {
    std::optional<PendingSignIn> pending_sign_in;
    std::optional<std::string> finished_attempt_id;
    std::optional<BrokerSession> session;
    std::optional<UnsavedGrant> unsaved_grant;
    std::optional<PendingRefresh> pending_refresh;
    std::optional<sign_in::AuthError> deferred_error;
    bool refresh_required = false;
};

// The broker client's shared record. The generation counter lives beside the lock: starts,
// cancels and sign-outs move it without waiting for the state.
struct WorkforceBroker {
    Guarded<BrokerState> state;
    std::atomic<std::uint64_t> generation{0};
};

// A grant the broker issued (exchange, refresh, recoverable refresh), checked.
struct BrokerTokenGrant {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at_ms = 0;
};

// What finish and refresh give the interface.
struct WorkforceSession {
    std::string access_token;
    std::int64_t expires_at_ms = 0;

    friend bool operator==(const WorkforceSession&, const WorkforceSession&) = default;
};

// {"accessToken": ..., "expiresAt": <integer milliseconds>}.
Json to_json(const WorkforceSession& session);

// Milliseconds since 1970 UTC, as every broker operation reads the time.
using BrokerClock = std::function<std::int64_t()>;

using BrokerStateLock = Guarded<BrokerState>::Guard;

// Takes the state lock, waiting as long as needed. A lock left broken by an operation that ended
// abnormally gives SECURE_STORAGE_UNAVAILABLE for good; the lock is released again then.
std::expected<BrokerStateLock, sign_in::AuthError> lock_broker_state(WorkforceBroker& broker);

// Installs a session made from the grant (obtained now) in place of any earlier one and clears
// the refresh-required flag; nothing else changes.
WorkforceSession set_broker_session(BrokerState& state, const BrokerTokenGrant& grant,
                                    std::int64_t now_ms);

// The session as the interface receives it.
WorkforceSession workforce_session(const BrokerSession& session);

// The `jti` of an access token's payload when it is UUID text; none otherwise. The signature is
// not examined.
std::optional<std::string> session_id_from_token(std::string_view access_token);

// Back to signed out in memory. The deferred error is kept: only a cancel hands it out.
void reset_broker_state(BrokerState& state);

}  // namespace yelt::workforce_broker
