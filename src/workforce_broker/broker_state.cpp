/*
 * Works on the broker client's in-memory record: takes its lock, installs a session, derives the
 * session id and clears the record. The functions given a BrokerState do no locking themselves, so
 * a caller working on the shared record must hold the guard from lock_broker_state around them.
 * The session id is read from the access token whenever a session is installed.
 */
#include "workforce_broker/broker_state.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_ids.hpp"

namespace yelt::workforce_broker {

Json to_json(const WorkforceSession& session) {
    Json json = Json::object();
    json["accessToken"] = session.access_token;
    json["expiresAt"] = session.expires_at_ms;
    return json;
}

std::expected<BrokerStateLock, sign_in::AuthError> lock_broker_state(WorkforceBroker& broker) {
    auto locked = broker.state.lock();
    if (!locked) {
        // The poisoned guard is dropped here, which releases the lock.
        return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::broker_state_poisoned));
    }
    // Moving the guard out keeps the lock held until the caller lets go of the returned value.
    return std::move(*locked);
}

WorkforceSession set_broker_session(BrokerState& state, const BrokerTokenGrant& grant,
                                    std::int64_t now_ms) {
    // The whole session is replaced, so no old id survives: a new token without a usable `jti`
    // leaves session_id empty.
    state.session =
        BrokerSession{grant.access_token, grant.refresh_token,
                      session_id_from_token(grant.access_token), grant.expires_at_ms, now_ms};
    state.refresh_required = false;
    return workforce_session(*state.session);
}

WorkforceSession workforce_session(const BrokerSession& session) {
    return WorkforceSession{session.access_token, session.expires_at_ms};
}

std::optional<std::string> session_id_from_token(std::string_view access_token) {
    auto first_dot = access_token.find('.');
    if (first_dot == std::string_view::npos) {
        return std::nullopt;
    }
    auto payload = access_token.substr(first_dot + 1);
    // A second dot is not required here: "h.p" and "h.p.s" both give "p", since find returns npos
    // when there is none.
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') {
        payload.remove_suffix(1);
    }
    auto bytes = base64url_decode(payload);
    if (!bytes) {
        return std::nullopt;
    }
    auto claims = parse_json_text(*bytes);
    // A payload such as "[]" is valid JSON but has no named members, so it ends here with no id.
    if (claims.is_discarded() || !claims.is_object()) {
        return std::nullopt;
    }
    auto jti = claims.find("jti");
    if (jti == claims.end() || !jti->is_string() ||
        !is_uuid_text(jti->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return jti->get<std::string>();
}

// The generation counter lies outside BrokerState and keeps its value here.
void reset_broker_state(BrokerState& state) {
    state.pending_sign_in.reset();
    state.finished_attempt_id.reset();
    state.session.reset();
    state.unsaved_grant.reset();
    state.pending_refresh.reset();
    state.refresh_required = false;
}

}  // namespace yelt::workforce_broker
