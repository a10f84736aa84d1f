/*
 * Pure helpers that turn sign-in values into the strings and the HTTP request the code flow needs.
 * The browser half puts the redirect address among its fields and has them serialised into the
 * authorisation address, while the exchange half serialises its own fields into a POST body.
 */
#include "oidc/authorization_request.hpp"

#include "common/form_urlencoded.hpp"
#include "common/try.hpp"
#include "sign_in/oidc_config.hpp"

namespace yelt::oidc {

std::string loopback_redirect_uri(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port);
}

std::expected<std::string, std::string> authorization_address(std::string_view authority,
                                                              const FormFields& fields) {
    auto endpoint = YELT_TRY(sign_in::oidc_authorize_endpoint(authority));
    // The endpoint of a validated authority has no query of its own.
    return endpoint.href() + "?" + url::serialize_form_urlencoded(fields);
}

std::optional<std::string_view> usable_login_hint(const std::optional<std::string>& hint) {
    // An overlong hint is dropped whole, not cut: 320 bytes pass, 321 give none.
    if (!hint || hint->empty() || hint->size() > 320) {
        return std::nullopt;
    }
    // The view borrows the caller's string, so that string must outlive it.
    return std::string_view(*hint);
}

std::expected<HttpsRequest, std::string> token_request(std::string_view authority,
                                                       const FormFields& fields) {
    auto endpoint = YELT_TRY(sign_in::oidc_token_endpoint(authority));
    HttpsRequest request;
    request.method = HttpMethod::Post;
    request.url = endpoint.href();
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = url::serialize_form_urlencoded(fields);
    return request;
}

}  // namespace yelt::oidc
