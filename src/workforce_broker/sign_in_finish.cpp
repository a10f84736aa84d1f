/*
 * Exchanges the pending attempt for a grant, saves its refresh token and installs the session, all
 * on the locked state. Cancels and sign-outs move the generation without waiting for that lock, so
 * it is compared again after each slow step, and whatever was gained by then is given back.
 */
#include "workforce_broker/sign_in_finish.hpp"

#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_grant.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker {
namespace {

Json exchange_body(const PendingSignIn& pending, const std::optional<std::string>& code) {
    Json body = Json::object();
    if (code) {
        body["code"] = *code;
    }
    body["id"] = pending.attempt_id;
    body["verifier"] = pending.verifier;
    return body;
}

std::unexpected<sign_in::AuthError> fail(const sign_in::CatalogueEntry& entry) {
    return std::unexpected(sign_in::local_auth_error(entry));
}

}  // namespace

std::expected<std::optional<WorkforceSession>, sign_in::AuthError> finish_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SessionStore& store, std::string_view attempt_id,
    const std::optional<std::string>& code, const BrokerClock& clock) {
    auto locked = YELT_TRY(lock_broker_state(broker));
    BrokerState& state = *locked;

    // Comes before the pending check because a successful finish empties the pending attempt, and
    // a repeat would otherwise be reported as missing.
    if (state.finished_attempt_id == attempt_id && state.session) {
        return workforce_session(*state.session);
    }
    if (!state.pending_sign_in || state.pending_sign_in->attempt_id != attempt_id) {
        return fail(sign_in::catalogue::attempt_missing);
    }
    // A copy, since the attempt in the state may be reset while its fields are still in use.
    const PendingSignIn pending = *state.pending_sign_in;
    auto overtaken = [&] {
        return broker.generation.load() != pending.generation;
    };
    if (overtaken()) {
        state.pending_sign_in.reset();
        return fail(sign_in::catalogue::sign_in_canceled);
    }
    if (!pending.google) {
        // The attempt stays pending, so the caller can finish it again with a code.
        if (!code) {
            return fail(sign_in::catalogue::email_code_required);
        }
    } else {
        // The limit itself is already too late: an attempt started at 0 expires at exactly
        // 600'000.
        if (clock() >= pending.started_at_ms + google_attempt_lifetime_ms) {
            state.pending_sign_in.reset();
            return fail(sign_in::catalogue::google_attempt_expired);
        }
        if (code) {
            return fail(sign_in::catalogue::email_code_required);
        }
    }

    auto answer = api.broker_post("exchange", exchange_body(pending, code));
    if (!answer) {
        // For Google this rejection means "not verified yet": the attempt stays pending and the
        // caller may ask again.
        if (pending.google && sign_in::is_verification_rejection(answer.error())) {
            return std::optional<WorkforceSession>();
        }
        return std::unexpected(std::move(answer.error()));
    }
    auto grant = YELT_TRY(parse_broker_session(*answer, clock()));
    // Nothing is saved yet, so revoking the new token is enough here.
    if (overtaken()) {
        (void)revoke_broker_session(api, grant.refresh_token);
        state.pending_sign_in.reset();
        return fail(sign_in::catalogue::sign_in_canceled);
    }

    // Only needed to revoke the sign-in this one replaces; a failed read just leaves it be.
    auto previous = store.load().value_or(std::nullopt);
    // A token the vault did not take would be lost at a restart, so the session is given up at the
    // broker as well.
    if (auto saved = store.save(grant.refresh_token); !saved) {
        (void)revoke_broker_session(api, grant.refresh_token);
        return std::unexpected(sign_in::storage_auth_error(saved.error()));
    }
    // The token is in the vault by now and must be removed there too. A cancel that arrives after
    // this check waits for the lock and can still undo the attempt by its finished id.
    if (overtaken()) {
        auto removed = store.remove(grant.refresh_token);
        (void)revoke_broker_session(api, grant.refresh_token);
        state.pending_sign_in.reset();
        if (!removed) {
            auto error = sign_in::storage_auth_error(removed.error());
            // Kept in the state as well, for a later cancel to hand out.
            state.deferred_error = error;
            return std::unexpected(std::move(error));
        }
        return fail(sign_in::catalogue::sign_in_canceled);
    }

    // If the broker returned the token that was already saved, revoking it would end the new
    // session.
    if (auto replaced = keep_unless_same(previous, grant.refresh_token)) {
        (void)revoke_broker_session(api, *replaced);
    }
    // This grant never reached the vault, so the previous token read above does not cover it.
    if (state.unsaved_grant) {
        auto replaced = std::move(*state.unsaved_grant);
        state.unsaved_grant.reset();
        (void)revoke_broker_session(api, replaced.refresh_token);
    }
    state.pending_refresh.reset();
    state.pending_sign_in.reset();
    state.finished_attempt_id = std::string(attempt_id);
    return set_broker_session(state, grant, clock());
}

}  // namespace yelt::workforce_broker
