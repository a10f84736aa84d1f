/*
 * Answers with the session held in memory, or trades the saved refresh token for a new grant at
 * the broker. The refresh works on the locked broker state in a fixed order: reuse a fresh
 * session, store a grant the vault has not taken yet, then send a new or still open request. A new
 * grant is noted as unsaved before the vault is touched and installed as the session only after
 * the vault took it, so the next call can repeat a failed write.
 */
#include "workforce_broker/session_refresh.hpp"

#include <string>

#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_grant.hpp"
#include "workforce_broker/broker_providers.hpp"
#include "workforce_broker/refresh_proof.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker {
namespace {

using RefreshResult = std::expected<std::optional<WorkforceSession>, sign_in::AuthError>;

std::unexpected<sign_in::AuthError> needs_verification() {
    return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification));
}

// Both limits exclude their end: a session that expires at 1'000'000 is no longer fresh at
// 940'000, and one obtained at 0 is no longer fresh at 840'000, however late it expires.
bool is_fresh(const BrokerSession& session, std::int64_t now) {
    return now + refresh_margin_ms < session.expires_at_ms &&
           now - session.obtained_at_ms < session_reuse_ms;
}

// A replace the vault refused because another window changed the saved session drops what this
// one holds: the vault keeps what the other window saved.
void forget_grant_if_changed(BrokerState& state, const std::string& failure) {
    // Any other storage failure keeps both records, so that the next call can try the same write
    // again.
    if (failure == account_storage::account_session_changed_message) {
        state.unsaved_grant.reset();
        state.pending_refresh.reset();
    }
}

// A new grant and the refresh token that was sent for it.
struct Refreshed {
    BrokerTokenGrant grant;
    // The vault entry is replaced only against this token. It can differ from the one
    // refresh_locked started with, because send_recoverable may have switched to a newer saved
    // token.
    std::string sent;
};

// Sends the state's pending recoverable refresh, and after a rejection of a request bound to a
// session, once more for the token saved meanwhile by another window.
std::expected<Refreshed, sign_in::AuthError> send_recoverable(BrokerState& state, BrokerApi& api,
                                                              const SessionStore& store,
                                                              const BrokerClock& clock) {
    // A copy, because the record in the state is reset or replaced below while its token and
    // session id are still needed.
    const PendingRefresh sent = *state.pending_refresh;
    auto grant = recover_broker_refresh(api, sent, clock());
    if (grant) {
        return Refreshed{std::move(*grant), sent.refresh_token};
    }
    if (sign_in::is_verification_rejection(grant.error())) {
        state.pending_refresh.reset();
        // Without a session id to check the answer against, a different saved token could belong
        // to another sign-in, so no second request is made.
        if (!sent.expected_session_id) {
            return std::unexpected(std::move(grant.error()));
        }
        auto saved = store.load();
        if (!saved) {
            return std::unexpected(sign_in::storage_auth_error(saved.error()));
        }
        // With nothing saved, or only the token just rejected, there is nothing new to send.
        if (!*saved || **saved == sent.refresh_token) {
            return std::unexpected(std::move(grant.error()));
        }
        state.pending_refresh =
            PendingRefresh{**saved, refresh_request_proof(**saved), sent.expected_session_id};
        // There is no third request: a second rejection drops the new record and goes to the
        // caller.
        auto second = YELT_TRY(drop_refresh_on_rejection(
            recover_broker_refresh(api, *state.pending_refresh, clock()), state.pending_refresh));
        return Refreshed{std::move(second), **saved};
    }
    // A grant for another session settles the request, so its record must not be sent again.
    if (grant.error().code == sign_in::codes::needs_verification) {
        state.pending_refresh.reset();
    }
    return std::unexpected(std::move(grant.error()));
}

RefreshResult refresh_locked(BrokerState& state, BrokerApi& api, const SessionStore& store,
                             bool force, const BrokerClock& clock) {
    // An unsaved grant or an open request rules out the answer from memory even while the session
    // is fresh, because both must be settled first.
    if (!force && !state.refresh_required && !state.unsaved_grant && !state.pending_refresh &&
        state.session && is_fresh(*state.session, clock())) {
        return workforce_session(*state.session);
    }

    if (state.unsaved_grant) {
        const UnsavedGrant grant = *state.unsaved_grant;
        auto replaced = store.replace(grant.previous_refresh_token, grant.refresh_token);
        if (!replaced) {
            forget_grant_if_changed(state, replaced.error());
            return std::unexpected(sign_in::storage_auth_error(replaced.error()));
        }
        state.unsaved_grant.reset();
        state.pending_refresh.reset();
        auto session = set_broker_session(
            state, {grant.access_token, grant.refresh_token, grant.expires_at_ms}, clock());
        // A grant stored late also answers a forced call. With too little time left, control falls
        // through and, the pending record being cleared, refreshes with the token just stored.
        if (grant.expires_at_ms > clock() + refresh_margin_ms) {
            return session;
        }
    }

    std::string token;
    // An open request fixes the token, so neither the vault nor the providers are asked and the
    // repeat goes out as recorded.
    if (state.pending_refresh) {
        token = state.pending_refresh->refresh_token;
    } else {
        auto loaded = store.load();
        if (!loaded) {
            return std::unexpected(sign_in::storage_auth_error(loaded.error()));
        }
        if (!*loaded) {
            // An empty vault means "not signed in" only while memory holds no session either.
            if (!state.session) {
                return std::nullopt;
            }
            return needs_verification();
        }
        token = std::move(**loaded);

        std::optional<std::string> session_id;
        if (state.session) {
            session_id = state.session->session_id;
        }
        auto providers = YELT_TRY(fetch_broker_providers(api));
        // Another window may have rotated the saved token. It is accepted only when the session
        // has an id and the broker binds refreshes to it; otherwise nothing would show that both
        // belong to the same session.
        if (state.session && token != state.session->refresh_token &&
            !(session_id && providers.refresh_session_binding)) {
            return needs_verification();
        }
        // Recorded before sending, so that a request whose answer is lost can be repeated by the
        // next call.
        if (providers.refresh_recovery) {
            state.pending_refresh =
                pending_refresh_request(token, providers.refresh_session_binding, session_id);
        }
    }

    Refreshed refreshed;
    if (state.pending_refresh) {
        refreshed = YELT_TRY(send_recoverable(state, api, store, clock));
    } else {
        Json body = Json::object();
        body["refreshToken"] = token;
        auto answer = YELT_TRY(api.broker_post("refresh", body));
        auto grant = YELT_TRY(parse_broker_session(answer, clock()));
        refreshed = Refreshed{std::move(grant), token};
    }
    const auto& grant = refreshed.grant;
    // Noted before the write: if the vault fails now, the next call finds the grant here and
    // stores it without asking the broker again.
    state.unsaved_grant =
        UnsavedGrant{grant.access_token, grant.refresh_token, grant.expires_at_ms, refreshed.sent};
    auto replaced = store.replace(refreshed.sent, grant.refresh_token);
    if (!replaced) {
        forget_grant_if_changed(state, replaced.error());
        return std::unexpected(sign_in::storage_auth_error(replaced.error()));
    }
    state.unsaved_grant.reset();
    state.pending_refresh.reset();
    return set_broker_session(state, grant, clock());
}

}  // namespace

bool is_transient_refresh_failure(const sign_in::AuthError& error) {
    if (error.kind != sign_in::AuthError::api_kind || !error.status) {
        return false;
    }
    auto status = *error.status;
    // Status 0 counts only with the network code. So 503 is transient and 404 is not.
    return status == 429 || status == 408 || status >= 500 ||
           (status == 0 && error.code == sign_in::codes::network_unavailable);
}

std::expected<std::optional<WorkforceSession>, sign_in::AuthError> refresh_broker_session(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store, bool force,
    const BrokerClock& clock) {
    auto locked = YELT_TRY(lock_broker_state(broker));
    BrokerState& state = *locked;
    auto result = refresh_locked(state, api, store, force, clock);
    // From now on even an unforced call skips the session in memory, however fresh it looks.
    if (!result && !is_transient_refresh_failure(result.error())) {
        state.refresh_required = true;
    }
    return result;
}

}  // namespace yelt::workforce_broker
