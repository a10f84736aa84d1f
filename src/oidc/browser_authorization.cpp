/*
 * Runs the browser half of the code flow in a fixed order: listener, fresh values, caller's check,
 * address, browser, callback. The port decides the redirect address, so the listener comes first
 * and is already open when the browser is sent off. What the exchange must later repeat or prove
 * is returned with the code.
 */
#include "oidc/browser_authorization.hpp"

#include "common/failure.hpp"
#include "common/try.hpp"
#include "sign_in/pkce.hpp"

namespace yelt::oidc {

std::expected<AuthorizationCode, std::string> authorize_in_browser(const SignInContext& context,
                                                                   std::string_view authority,
                                                                   const AuthorizationAsk& ask,
                                                                   std::uint64_t snapshot) {
    auto listener = platform::LoopbackListener::open();
    if (!listener) {
        return fail(ask.callback_unavailable_text);
    }
    const auto port = listener->port();
    if (!port) {
        return fail(ask.callback_unavailable_text);
    }
    // The same string goes into the address and back to the caller, because the code exchange has
    // to name the redirect address the code was asked for with.
    std::string redirect_uri = loopback_redirect_uri(*port);
    const auto made_pkce = sign_in::new_pkce_pair();
    const auto made_state = sign_in::random_url_token(32);
    if (!made_pkce || !made_state) {
        // The secure random source failed; nothing is sent without fresh values.
        return fail(ask.client_unprepared_text);
    }
    const sign_in::PkcePair& pkce = *made_pkce;
    const std::string& state = *made_state;
    if (ask.check_before_sending) {
        YELT_TRY(ask.check_before_sending());
    }

    FormFields fields = {
        {"client_id", ask.client_id}, {"response_type", "code"}, {"redirect_uri", redirect_uri},
        {"response_mode", "query"},   {"scope", ask.scope},      {"state", state},
    };
    if (ask.nonce) {
        fields.emplace_back("nonce", *ask.nonce);
    }
    // Only the challenge travels through the browser; the verifier stays here until the exchange
    // sends it.
    fields.emplace_back("code_challenge", pkce.challenge);
    fields.emplace_back("code_challenge_method", std::string(sign_in::pkce_method));
    fields.emplace_back("prompt", ask.prompt);
    fields.insert(fields.end(), ask.extra_fields.begin(), ask.extra_fields.end());
    if (ask.login_hint) {
        fields.emplace_back("login_hint", *ask.login_hint);
    }
    auto address = YELT_TRY(authorization_address(authority, fields));
    if (!context.browser.open(address)) {
        return fail(ask.browser_failed_text);
    }
    // The wait takes the listener over, so nothing here may use it afterwards.
    auto code =
        YELT_TRY(await_loopback_callback(std::move(*listener), state, snapshot,
                                         context.guards.generation, context.callback_timings));
    return AuthorizationCode{std::move(code), pkce.verifier, std::move(redirect_uri)};
}

}  // namespace yelt::oidc
