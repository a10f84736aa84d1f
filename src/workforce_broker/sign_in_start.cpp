/*
 * Opens a sign-in attempt at the broker and leaves it in the shared state for the finish to pick
 * up. Each start takes a new generation number, which is stored with the attempt; a start, finish
 * or cancel recognises from a changed number that it was overtaken. What the broker answers is
 * checked before it is remembered or handed on.
 */
#include "workforce_broker/sign_in_start.hpp"

#include "account_storage/broker_session_store.hpp"
#include "common/try.hpp"
#include "common/url.hpp"
#include "config/deployment_values.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_ids.hpp"

namespace yelt::workforce_broker {
namespace {

constexpr std::string_view google_authorize_path = "/o/oauth2/v2/auth";

// An empty email is left out just like a missing one, and routing is asked for only with the email
// method.
Json start_body(const SignInStartRequest& request) {
    Json body = Json::object();
    if (request.email && !request.email->empty()) {
        body["email"] = *request.email;
    }
    body["method"] = request.method;
    if (request.routed && request.method == email_method) {
        body["routing"] = "auto";
    }
    body["surface"] = "desktop";
    body["verifier"] = request.verifier;
    return body;
}

// The route a routed start was sent to, when the broker named one.
std::optional<std::string> routed_to(const Json& answer) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    auto route = answer.find("route");
    if (route == answer.end() || !route->is_string()) {
        return std::nullopt;
    }
    const auto& name = route->get_ref<const std::string&>();
    // Any other route name counts as none, and the start then goes on as an ordinary attempt that
    // needs an id.
    if (name == "microsoft" || name == google_method) {
        return name;
    }
    return std::nullopt;
}

// Gives none for a non-object answer, a missing member and a member of another type alike, so
// callers need a single check.
std::optional<std::string> string_member(const Json& answer, std::string_view name) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    auto member = answer.find(name);
    if (member == answer.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

}  // namespace

Json to_json(const WorkforceSignInStart& start) {
    Json json = Json::object();
    json["route"] = start.route;
    if (start.attempt_id) {
        json["attemptId"] = *start.attempt_id;
    }
    if (start.url) {
        json["url"] = *start.url;
    }
    return json;
}

std::expected<WorkforceSignInStart, sign_in::AuthError> start_broker_sign_in(
    WorkforceBroker& broker, BrokerApi& api, const SignInStartRequest& request,
    const BrokerClock& clock) {
    // fetch_add returns the old value, so the 1 is added again: from 4 the counter moves to 5 and
    // this start owns 5. It happens before the lock so that a start already waiting for the broker
    // notices.
    auto generation = broker.generation.fetch_add(1) + 1;
    auto state = YELT_TRY(lock_broker_state(broker));
    state->pending_sign_in.reset();
    state->deferred_error.reset();

    if (!account_storage::is_broker_session_token(request.verifier)) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::start_invalid));
    }
    auto answer = YELT_TRY(api.broker_post("start", start_body(request)));
    // The counter can move during the request because others raise it without the lock. The answer
    // then belongs to an abandoned start.
    if (broker.generation.load() != generation) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::sign_in_canceled));
    }
    bool google = request.method == google_method;
    // With a named route no attempt is remembered here, so the result carries neither an id nor a
    // URL.
    if (request.routed && !google) {
        if (auto route = routed_to(answer)) {
            return WorkforceSignInStart{std::move(*route), std::nullopt, std::nullopt};
        }
    }
    // The finish and the cancel find the attempt by this id, so an answer without a well-formed
    // one is refused.
    auto attempt_id = string_member(answer, "id");
    if (!attempt_id || !is_uuid_text(*attempt_id)) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::start_invalid));
    }
    std::optional<std::string> url;
    if (google) {
        url = YELT_TRY(check_google_authorize_url(string_member(answer, "url")));
    }
    // Written only after the id and, for Google, the URL passed, so a refused start leaves nothing
    // pending. The id is copied here because the return below moves it out.
    state->pending_sign_in =
        PendingSignIn{*attempt_id, request.verifier, clock(), generation, google};
    return WorkforceSignInStart{request.method, std::move(*attempt_id), std::move(url)};
}

std::expected<std::string, sign_in::AuthError> check_google_authorize_url(
    const std::optional<std::string>& url) {
    auto refused =
        std::unexpected(sign_in::local_auth_error(sign_in::catalogue::google_start_unverified));
    if (!url) {
        return refused;
    }
    auto parsed = url::parse(*url);
    if (!parsed || parsed->scheme() != "https" ||
        parsed->hostname() != deployment::google_sign_in_host || parsed->port_number() ||
        !parsed->username().empty() || !parsed->password().empty() ||
        parsed->pathname() != google_authorize_path || parsed->fragment()) {
        return refused;
    }
    // Returns the parsed form, so that what is opened is what was checked.
    return parsed->href();
}

}  // namespace yelt::workforce_broker
