/*
 * Builds the recoverable refresh request and checks the grant that comes back.
 * pending_refresh_request fixes the token, its proof and the expected session in one record, and
 * recover_broker_refresh sends that record as it stands. Sending the same record again therefore
 * produces the same body.
 */
#include "workforce_broker/refresh_proof.hpp"

#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_grant.hpp"

namespace yelt::workforce_broker {
namespace {

constexpr std::string_view proof_label = "yelt-workforce-refresh-request-v1:";

}  // namespace

std::string refresh_request_proof(std::string_view refresh_token) {
    std::string text(proof_label);
    text.append(refresh_token);
    // Only the fixed label and the token are hashed, so a given token has the same proof each
    // time.
    return base64url_encode(sha256(text));
}

PendingRefresh pending_refresh_request(std::string_view refresh_token, bool session_binding,
                                       const std::optional<std::string>& session_id) {
    return PendingRefresh{std::string(refresh_token), refresh_request_proof(refresh_token),
                          session_binding ? session_id : std::nullopt};
}

std::expected<BrokerTokenGrant, sign_in::AuthError> recover_broker_refresh(
    BrokerApi& broker, const PendingRefresh& request, std::int64_t now_ms) {
    Json body = Json::object();
    // With no expected id, the member is left out of the body and the comparison after the answer
    // is skipped.
    if (request.expected_session_id) {
        body["expectedSessionId"] = *request.expected_session_id;
    }
    body["nonce"] = request.proof;
    body["refreshToken"] = request.refresh_token;
    auto answer = YELT_TRY(broker.broker_post("refresh-recoverable", body));
    auto grant = YELT_TRY(parse_broker_session(answer, now_ms));
    // A token without a readable session id gives none, which differs from the expected id, so it
    // is refused too.
    if (request.expected_session_id &&
        session_id_from_token(grant.access_token) != request.expected_session_id) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification));
    }
    return grant;
}

}  // namespace yelt::workforce_broker
