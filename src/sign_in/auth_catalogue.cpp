/*
 * Turns sign-in failures into AuthError values. Local errors take a fixed catalogue entry or a
 * text handed in by the caller, while api errors also carry a status and, for the broker, its
 * request id. Broker codes get their message from one small table, with a general message for the
 * rest, so an unknown code still yields text that can be shown.
 */
#include "sign_in/auth_catalogue.hpp"

#include <array>

namespace yelt::sign_in {

namespace {

// The codes the broker may send that have a message of their own.
constexpr std::array<CatalogueEntry, 4> broker_code_messages = {{
    {codes::rate_limited, messages::rate_limited},
    {codes::email_invalid, messages::email_invalid},
    {codes::verification_failed, messages::verification_failed},
    {codes::provider_unavailable, messages::provider_unavailable},
}};

}  // namespace

AuthError local_auth_error(const CatalogueEntry& entry) {
    return local_auth_error(std::string(entry.code), std::string(entry.message));
}

AuthError storage_auth_error(std::string_view failure_text) {
    // The comparison is exact: the marker with anything added falls through to the storage code.
    if (failure_text == account_storage::account_session_changed_message) {
        return local_auth_error(catalogue::session_changed);
    }
    return storage_unavailable_error(failure_text);
}

AuthError storage_unavailable_error(std::string_view failure_text) {
    return local_auth_error(std::string(codes::storage_unavailable), std::string(failure_text));
}

bool is_verification_rejection(const AuthError& error) {
    // All three must match; the same code with status 400, or a 401 with another code, is no
    // rejection.
    return error.kind == AuthError::api_kind && error.status == 401 &&
           error.code == codes::verification_failed;
}

std::string_view broker_code_message(std::string_view code) {
    for (const auto& entry : broker_code_messages) {
        if (entry.code == code) {
            return entry.message;
        }
    }
    return messages::sign_in_unavailable;
}

AuthError broker_unreachable_error(bool transient, std::string request_id) {
    auto message = transient ? messages::briefly_unavailable : messages::sign_in_unavailable;
    // Without an HTTP answer there is no status to pass on, so 0 takes its place.
    return api_auth_error(std::string(codes::network_unavailable), 0, std::string(message),
                          std::move(request_id));
}

AuthError broker_status_error(std::uint16_t status, std::string request_id) {
    // A 500 is not in this set and gets the plain message; the code is the same either way.
    bool transient = status == 502 || status == 503 || status == 504;
    auto message = transient ? messages::briefly_unavailable : messages::sign_in_unavailable;
    return api_auth_error(std::string(codes::unavailable), status, std::string(message),
                          std::move(request_id));
}

AuthError broker_answer_invalid_error(std::uint16_t status, std::string request_id) {
    return api_auth_error(std::string(codes::response_invalid), status,
                          std::string(messages::sign_in_unavailable), std::move(request_id));
}

AuthError broker_code_error(std::string code, std::uint16_t status, std::string request_id) {
    // Look the message up before the code is moved away below. The view stays valid after the move
    // because it points to constant text, not into the code string.
    auto message = broker_code_message(code);
    return api_auth_error(std::move(code), status, std::string(message), std::move(request_id));
}

AuthError identity_provider_unreachable_error() {
    // This 503 is fixed here, not read from an answer.
    return api_auth_error(std::string(codes::network_unavailable), 503,
                          std::string(messages::identity_provider_unavailable), std::nullopt);
}

AuthError identity_provider_verification_error(std::string_view failure_text) {
    return local_auth_error(std::string(codes::needs_verification), std::string(failure_text));
}

}  // namespace yelt::sign_in
