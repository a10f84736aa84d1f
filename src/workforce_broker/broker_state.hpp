#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "workforce_broker/auth_error.hpp"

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
};

struct BrokerState {
    std::optional<PendingSignIn> pending_sign_in;
    std::optional<std::string> finished_attempt_id;
    std::optional<BrokerSession> session;
    std::optional<UnsavedGrant> unsaved_grant;
    std::optional<PendingRefresh> pending_refresh;
    std::optional<AuthError> deferred_error;
    bool refresh_required = false;
};

// The broker client's shared record. The generation counter lives beside the lock: starts,
// cancels and sign-outs move it without waiting for the state.
struct WorkforceBroker {
    Guarded<BrokerState> state;
    std::atomic<std::uint64_t> generation{0};
};

}  // namespace yelt::workforce_broker
