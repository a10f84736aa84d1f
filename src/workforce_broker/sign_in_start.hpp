#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"
#include "workforce_broker/broker_state.hpp"

namespace yelt::workforce_broker {

inline constexpr std::string_view email_method = "email";
inline constexpr std::string_view google_method = "google";
inline constexpr std::size_t max_email_bytes = 320;

// What the interface needs for the next step: the route, and for a started attempt its id, with
// the checked authorize URL for Google.
struct WorkforceSignInStart {
    std::string route;
    std::optional<std::string> attempt_id;
    std::optional<std::string> url;

    friend bool operator==(const WorkforceSignInStart&, const WorkforceSignInStart&) = default;
};

// {"route": ..., "attemptId": ..., "url": ...}, the last two only when set.
Json to_json(const WorkforceSignInStart& start);

struct SignInStartRequest {
    std::string method;
    std::optional<std::string> email;
    bool routed = false;
    std::string verifier;
};

// Asks the broker for a new attempt and remembers it as the one pending sign-in, in place of any
// earlier one (which is dropped with the deferred error once the lock is held, whatever follows).
// A start that a cancel, sign-out or later start overtook while it waited for the broker ends
// with SIGN_IN_CANCELED and remembers nothing; so does a routed answer.
std::expected<WorkforceSignInStart, sign_in::AuthError> start_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SignInStartRequest& request,
    const BrokerClock& clock);

// The Google authorize URL as the URL parser writes it, when it is an https URL on the Google
// accounts host with no port, no credentials, no fragment and the path "/o/oauth2/v2/auth".
std::expected<std::string, sign_in::AuthError> check_google_authorize_url(
    const std::optional<std::string>& url);

}  // namespace yelt::workforce_broker
