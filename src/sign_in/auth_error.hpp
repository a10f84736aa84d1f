#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"

namespace yelt::sign_in {

// The error record of the sign-in and account commands. `status` is set only for failures the
// broker or the identity provider reported (0 when unreachable); `request_id` only when the
// broker named its request.
struct AuthError {
    std::string kind;
    std::string code;
    std::optional<std::uint16_t> status;
    std::string message;
    std::optional<std::string> request_id;

    static constexpr std::string_view api_kind = "api";
    static constexpr std::string_view local_kind = "local";

    static AuthError local(std::string code, std::string message) {
        return AuthError{std::string(local_kind), std::move(code), std::nullopt, std::move(message),
                         std::nullopt};
    }

    friend bool operator==(const AuthError&, const AuthError&) = default;
};

// A failure the broker (or the identity provider's refresh endpoint) reported, or a request that
// got no answer (status 0).
inline AuthError api_auth_error(std::string code, std::uint16_t status, std::string message,
                                std::optional<std::string> request_id) {
    return AuthError{std::string(AuthError::api_kind), std::move(code), status, std::move(message),
                     std::move(request_id)};
}

// A failure found on the desktop, before or after talking to the broker.
inline AuthError local_auth_error(std::string code, std::string message) {
    return AuthError::local(std::move(code), std::move(message));
}

// The object the interface receives: members in order, unset ones left out.
inline Json to_json(const AuthError& error) {
    Json json = Json::object();
    json["kind"] = error.kind;
    json["code"] = error.code;
    if (error.status) {
        json["status"] = *error.status;
    }
    json["message"] = error.message;
    if (error.request_id) {
        json["requestId"] = *error.request_id;
    }
    return json;
}

}  // namespace yelt::sign_in
