/*
 * Carries a sign-in from its settings to a stored session. The blocking entry takes the locks and
 * calls the browser flow, which checks the configuration, fills in an ask, waits for the code and
 * passes it on to the exchange. The caller's snapshot goes through every step, so a sign-in begun
 * for an earlier session generation can stop instead of storing its result.
 */
#include "oidc/browser_sign_in.hpp"

#include "common/failure.hpp"
#include "common/try.hpp"
#include "oidc/authorization_request.hpp"
#include "oidc/browser_authorization.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/oidc_scope.hpp"
#include "oidc/oidc_session_hold.hpp"
#include "sign_in/oidc_config.hpp"

namespace yelt::oidc {

std::expected<NativeOidcSession, std::string> run_oidc_sign_in(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, const std::optional<std::string>& login_hint,
    std::uint64_t snapshot) {
    const auto& generation = context.guards.generation;
    YELT_TRY(generation.ensure(snapshot));
    auto authority = YELT_TRY(sign_in::validate_oidc_config(config));
    // Both endpoints are derived from this text, which stays alive here while the calls below hold
    // views of it.
    const std::string authority_text = authority.href();
    AuthorizationAsk ask;
    ask.client_id = config.client_id;
    ask.scope = oidc_scope(config.scope);
    ask.prompt = "select_account";
    if (auto hint = usable_login_hint(login_hint)) {
        // The ask gets a copy of its own. An unusable hint leaves the field unset, and the sign-in
        // goes on without it.
        ask.login_hint = std::string(*hint);
    }
    ask.callback_unavailable_text = sign_in_callback_unavailable_message;
    ask.client_unprepared_text = client_unprepared_message;
    ask.browser_failed_text = sign_in_browser_failed_message;
    auto authorized = YELT_TRY(authorize_in_browser(context, authority_text, ask, snapshot));
    return exchange_authorization_code(context, config, authority_text, credential_namespace,
                                       authorized.code, authorized.verifier,
                                       authorized.redirect_uri, snapshot);
}

std::expected<NativeOidcSession, std::string> exchange_authorization_code(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view authority, std::string_view credential_namespace, std::string_view code,
    std::string_view verifier, std::string_view redirect_uri, std::uint64_t snapshot) {
    const auto& generation = context.guards.generation;
    // Checked again because the user may have spent a long time in the browser since the first
    // check.
    YELT_TRY(generation.ensure(snapshot));
    HttpsClientOptions options;
    options.timeout = identity_provider_timeout;
    options.max_body_bytes = max_token_answer_bytes;
    auto client = context.make_client(options);
    // Two failures share one message: no client was made, or the result holds a null pointer.
    if (!client || !*client) {
        return fail(client_unprepared_message);
    }
    // The scope is built from the configuration just as for the authorisation address, and the
    // redirect address is the one used there. The verifier lets the provider match this request to
    // the challenge it was sent earlier.
    auto request =
        YELT_TRY(token_request(authority, {
                                              {"client_id", config.client_id},
                                              {"scope", oidc_scope(config.scope)},
                                              {"code", std::string(code)},
                                              {"redirect_uri", std::string(redirect_uri)},
                                              {"grant_type", "authorization_code"},
                                              {"code_verifier", std::string(verifier)},
                                          }));
    auto answer = (*client)->send(request);
    if (!answer) {
        return fail(provider_unreachable_message);
    }
    if (!is_success_status(answer->status)) {
        return fail(exchange_rejected_message);
    }
    // A missing body and one that cannot be read as a token response both end up as no response.
    auto response = answer->body ? read_token_response(*answer->body) : std::nullopt;
    if (!response) {
        return fail(sign_in_response_invalid_message);
    }
    // A session without a refresh token could not be renewed later, so it is refused before
    // anything is stored.
    if (!response->refresh_token) {
        return fail(not_renewable_message);
    }
    return text_only(save_oidc_session(config, *response, credential_namespace, snapshot,
                                       context.storage.vault, generation));
}

std::expected<NativeOidcSession, std::string> oidc_sign_in_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    const std::optional<std::string>& login_hint, std::string_view credential_namespace,
    std::uint64_t snapshot) {
    // Not read again, but it must stay a named local: its lifetime keeps the session held until
    // the sign-in below has returned.
    auto held = YELT_TRY(text_only(hold_oidc_session(context, snapshot)));
    return run_oidc_sign_in(context, config, credential_namespace, login_hint, snapshot);
}

}  // namespace yelt::oidc
