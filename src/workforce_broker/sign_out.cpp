/*
 * Signs out in two stages on the locked state: first it works out which refresh token is current
 * at the broker, then it revokes that token, deletes the vault entry and empties the state.
 * Settling an open refresh can itself bring a new grant, which is kept as unsaved until the end. A
 * failure in between returns before the state is emptied, so the sign-out can be tried again.
 */
#include "workforce_broker/sign_out.hpp"

#include "common/try.hpp"
#include "workforce_broker/broker_grant.hpp"
#include "workforce_broker/broker_providers.hpp"
#include "workforce_broker/refresh_proof.hpp"

namespace yelt::workforce_broker {
namespace {

// Which token the broker must revoke, and which saved tokens the vault entry may hold to be
// deleted after it.
struct Revocation {
    std::string token;
    std::string expected;
    std::optional<std::string> second;
};

// The revocation a sign-out ends with, or none when it ends without one (the state is then
// emptied as it is), or the failure that stops it.
using SignOutPlan = std::expected<std::optional<Revocation>, sign_in::AuthError>;

// Decides without touching the vault entry, but may send a refresh and change the pending and
// unsaved records.
SignOutPlan plan_sign_out(BrokerState& state, BrokerApi& api, const SessionStore& store,
                          const BrokerClock& clock) {
    std::optional<std::string> session_token;
    std::optional<std::string> session_id;
    if (state.session) {
        session_token = state.session->refresh_token;
        session_id = state.session->session_id;
    }
    auto revoke_session_quietly = [&] {
        if (session_token) {
            (void)revoke_broker_session(api, *session_token);
        }
    };

    if (state.unsaved_grant) {
        const auto& grant = *state.unsaved_grant;
        // The grant's own token is the one to revoke, while the vault may still hold the one
        // before it; either may be deleted.
        return Revocation{grant.refresh_token, grant.previous_refresh_token, grant.refresh_token};
    }

    std::string saved;
    if (state.pending_refresh) {
        saved = state.pending_refresh->refresh_token;
    } else {
        auto loaded = store.load();
        if (!loaded) {
            return std::unexpected(sign_in::storage_auth_error(loaded.error()));
        }
        if (!*loaded) {
            // With nothing saved there is no entry to delete, so only the token in memory is
            // revoked, and a failure there does not hold up the sign-out.
            revoke_session_quietly();
            return std::nullopt;
        }
        saved = std::move(**loaded);
    }
    // Without a session in memory nothing can diverge: the saved token is then taken as it is.
    bool diverged = session_token && *session_token != saved;

    std::optional<PendingRefresh> settle = state.pending_refresh;
    if (!settle) {
        auto providers = YELT_TRY(fetch_broker_providers(api));
        if (diverged && !(session_id && providers.refresh_session_binding)) {
            return std::unexpected(
                sign_in::local_auth_error(sign_in::catalogue::needs_verification));
        }
        if (providers.refresh_recovery) {
            settle = pending_refresh_request(saved, providers.refresh_session_binding, session_id);
        }
    }
    // No recovery at the broker means no open request to settle, so the saved token is revoked
    // directly.
    if (!settle) {
        return Revocation{saved, saved, std::nullopt};
    }

    // Recorded before sending, so that after a lost answer the next sign-out or refresh repeats
    // the same request.
    state.pending_refresh = *settle;
    auto grant = recover_broker_refresh(api, *settle, clock());
    if (grant) {
        state.pending_refresh.reset();
        // Kept until the sign-out is complete: if the revocation fails, the next try starts from
        // this newer token instead of the used one.
        state.unsaved_grant =
            UnsavedGrant{grant->access_token, grant->refresh_token, grant->expires_at_ms, saved};
        return Revocation{grant->refresh_token, saved, grant->refresh_token};
    }
    // The outcome is still open or the grant was refused, so it is not known which token to
    // revoke.
    if (!sign_in::is_verification_rejection(grant.error())) {
        return std::unexpected(std::move(grant.error()));
    }
    state.pending_refresh.reset();
    // The rejected token is not the session's own, so the vault entry is left alone and only the
    // session's token is revoked.
    if (diverged) {
        revoke_session_quietly();
        return std::nullopt;
    }
    return Revocation{saved, saved, std::nullopt};
}

}  // namespace

std::expected<void, sign_in::AuthError> sign_out_broker_session(WorkforceBroker& broker,
                                                                BrokerApi& api,
                                                                const SessionStore& store,
                                                                const BrokerClock& clock) {
    broker.generation.fetch_add(1);
    auto locked = YELT_TRY(lock_broker_state(broker));
    BrokerState& state = *locked;
    state.pending_sign_in.reset();

    auto plan = YELT_TRY(plan_sign_out(state, api, store, clock));
    if (plan) {
        const auto& revocation = *plan;
        // Revoked before the entry is deleted: if the broker cannot be reached, the token is still
        // saved for another try.
        YELT_TRY(revoke_broker_session(api, revocation.token));
        std::optional<std::string_view> second;
        if (revocation.second) {
            second = *revocation.second;
        }
        if (auto removed = store.remove(revocation.expected, second); !removed) {
            return std::unexpected(sign_in::storage_auth_error(removed.error()));
        }
    }
    reset_broker_state(state);
    return {};
}

// With "a" kept, the token "a" gives none and "b" gives "a"; none stays none.
std::optional<std::string> keep_unless_same(const std::optional<std::string>& kept,
                                            std::string_view token) {
    if (kept && *kept == token) {
        return std::nullopt;
    }
    return kept;
}

}  // namespace yelt::workforce_broker
