#pragma once

// The authorisation half that the browser sign-in and the re-authentication share: a loopback
// listener for the redirect, fresh PKCE and state values, the authorisation address opened in
// the default browser, and the callback's code.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "oidc/authorization_request.hpp"
#include "oidc/sign_in_context.hpp"

namespace yelt::oidc {

// What one flow asks the provider for, and the texts it fails with.
struct AuthorizationAsk {
    std::string client_id;
    std::string scope;
    // Sent after the state, when given.
    std::optional<std::string> nonce;
    std::string prompt;
    // Sent after the prompt, in this order.
    FormFields extra_fields;
    // Sent last, when given.
    std::optional<std::string> login_hint;

    std::string_view callback_unavailable_text;
    std::string_view client_unprepared_text;
    std::string_view browser_failed_text;
    // Run once the fresh values are made, before anything is sent; a failure ends the flow.
    std::function<std::expected<void, std::string>()> check_before_sending;
};

// What the code exchange needs of the authorisation half.
struct AuthorizationCode {
    std::string code;
    std::string verifier;
    std::string redirect_uri;
};

// Opens the listener, makes the PKCE pair and the state, opens the authorisation address at
// `authority` in the browser and waits for the callback (cut short when the session generation
// moves past `snapshot`).
std::expected<AuthorizationCode, std::string> authorize_in_browser(const SignInContext& context,
                                                                   std::string_view authority,
                                                                   const AuthorizationAsk& ask,
                                                                   std::uint64_t snapshot);

}  // namespace yelt::oidc
