#include "oidc/browser_sign_in.hpp"

#include "common/failure.hpp"
#include "common/try.hpp"
#include "oidc/authorization_request.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/oidc_scope.hpp"
#include "oidc/oidc_session_hold.hpp"
#include "sign_in/oidc_config.hpp"
#include "sign_in/pkce.hpp"

namespace yelt::oidc {

std::expected<NativeOidcSession, std::string> run_oidc_sign_in(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, const std::optional<std::string>& login_hint,
    std::uint64_t snapshot) {
    const auto& generation = context.guards.generation;
    YELT_TRY(generation.ensure(snapshot));
    auto authority = YELT_TRY(sign_in::validate_oidc_config(config));
    const std::string authority_text = authority.href();
    auto listener = platform::LoopbackListener::open();
    if (!listener) {
        return fail(sign_in_callback_unavailable_message);
    }
    const auto port = listener->port();
    if (!port) {
        return fail(sign_in_callback_unavailable_message);
    }
    const std::string redirect_uri = loopback_redirect_uri(*port);
    const auto made_pkce = sign_in::new_pkce_pair();
    const auto made_state = sign_in::random_url_token(32);
    if (!made_pkce || !made_state) {
        // The secure random source failed; nothing is sent without fresh values.
        return fail(client_unprepared_message);
    }
    const sign_in::PkcePair& pkce = *made_pkce;
    const std::string& state = *made_state;
    const std::string scope = oidc_scope(config.scope);

    FormFields fields = {
        {"client_id", config.client_id},
        {"response_type", "code"},
        {"redirect_uri", redirect_uri},
        {"response_mode", "query"},
        {"scope", scope},
        {"state", state},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", std::string(sign_in::pkce_method)},
        {"prompt", "select_account"},
    };
    if (auto hint = usable_login_hint(login_hint)) {
        fields.emplace_back("login_hint", std::string(*hint));
    }
    auto address = YELT_TRY(authorization_address(authority_text, fields));
    if (!context.browser.open(address)) {
        return fail(sign_in_browser_failed_message);
    }
    auto code = YELT_TRY(await_loopback_callback(std::move(*listener), state, snapshot, generation,
                                                 context.callback_timings));
    return exchange_authorization_code(context, config, authority_text, credential_namespace, code,
                                       pkce.verifier, redirect_uri, snapshot);
}

std::expected<NativeOidcSession, std::string> exchange_authorization_code(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view authority, std::string_view credential_namespace, std::string_view code,
    std::string_view verifier, std::string_view redirect_uri, std::uint64_t snapshot) {
    const auto& generation = context.guards.generation;
    YELT_TRY(generation.ensure(snapshot));
    HttpsClientOptions options;
    options.timeout = identity_provider_timeout;
    options.max_body_bytes = max_token_answer_bytes;
    auto client = context.make_client(options);
    if (!client || !*client) {
        return fail(client_unprepared_message);
    }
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
    auto response = answer->body ? read_token_response(*answer->body) : std::nullopt;
    if (!response) {
        return fail(sign_in_response_invalid_message);
    }
    if (!response->refresh_token) {
        return fail(not_renewable_message);
    }
    return save_oidc_session(config, *response, credential_namespace, snapshot,
                             context.storage.vault, generation);
}

std::expected<NativeOidcSession, std::string> oidc_sign_in_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    const std::optional<std::string>& login_hint, std::string_view credential_namespace,
    std::uint64_t snapshot) {
    auto held = YELT_TRY(hold_oidc_session(context, snapshot));
    return run_oidc_sign_in(context, config, credential_namespace, login_hint, snapshot);
}

}  // namespace yelt::oidc
