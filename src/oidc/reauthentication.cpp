/*
 * Runs one authorization-code login in the browser and redeems the code for an ID token that must
 * carry the caller's nonce. The nonce goes out with the authorization request and is compared with
 * the claim in the returned token, which ties the proof to this one login. The generation is held
 * against the snapshot at the start, after the browser step, after the token answer and before the
 * token is given out, so a sign-out at any of these points ends the job.
 */
#include "oidc/reauthentication.hpp"

#include <algorithm>
#include <charconv>

#include "common/base64.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/try.hpp"
#include "oidc/authorization_request.hpp"
#include "oidc/browser_authorization.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/strict_json.hpp"
#include "sign_in/control_characters.hpp"
#include "sign_in/oidc_config.hpp"

namespace yelt::oidc {
namespace {

bool is_url_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A hint that is unusable or holds a control character is dropped without an error, and the login
// then goes ahead with no hint.
std::optional<std::string_view> verification_login_hint(const std::optional<std::string>& hint) {
    auto usable = usable_login_hint(hint);
    if (!usable || sign_in::has_control_character(*usable)) {
        return std::nullopt;
    }
    return usable;
}

// The declared body length of an answer, when it has a well-formed one.
std::optional<std::uint64_t> declared_length(const HttpsResponse& answer) {
    const auto header = find_header(answer.headers, "Content-Length");
    if (!header) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const auto* end = header->data() + header->size();
    auto [rest, error] = std::from_chars(header->data(), end, length);
    // The number must fill the whole value: "120" gives 120, while "+5", "120, 120", an empty
    // value or one past 64 bits gives none and is treated like a missing header.
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return length;
}

}  // namespace

bool is_verification_nonce(std::string_view nonce) {
    return nonce.size() == 43 && std::all_of(nonce.begin(), nonce.end(), is_url_safe);
}

std::expected<std::string, std::string> verify_pairing_proof(std::string_view body,
                                                             std::string_view expected_nonce) {
    const auto invalid = fail(verification_proof_invalid_message);
    const auto response = read_object_with_single_members(body, {"id_token"});
    if (!response) {
        return invalid;
    }
    const auto token = response->find("id_token");
    if (token == response->end() || !token->is_string()) {
        return invalid;
    }
    // The string belongs to the parsed answer and the segments below are views into it, so
    // response has to stay alive until the return has copied the token.
    const auto& text = token->get_ref<const std::string&>();
    if (text.size() > max_id_token_bytes) {
        return invalid;
    }
    std::vector<std::string_view> segments;
    std::string_view rest(text);
    // Empty pieces are kept so that the check below can refuse them: "a..b" gives "a", "" and "b",
    // and "a.b.c." gives a fourth, empty piece. Without a further dot, substr takes all that is
    // left and the loop ends.
    for (;;) {
        const auto dot = rest.find('.');
        segments.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (segments.size() != 3 ||
        std::any_of(segments.begin(), segments.end(), [](std::string_view segment) {
            return segment.empty() || !std::all_of(segment.begin(), segment.end(), is_url_safe);
        })) {
        return invalid;
    }
    const auto payload = base64url_decode(segments[1]);
    if (!payload) {
        return invalid;
    }
    const auto claims = parse_json_text<nlohmann::json>(*payload);
    if (claims.is_discarded() || !claims.is_object()) {
        return invalid;
    }
    const auto nonce = claims.find("nonce");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (nonce == claims.end() || !nonce->is_string() ||
        nonce->get_ref<const std::string&>() != expected_nonce) {
        return invalid;
    }
    return text;
}

std::expected<std::string, std::string> run_oidc_reauthentication(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view nonce, const std::optional<std::string>& login_hint, std::uint64_t snapshot) {
    const auto& generation = context.guards.generation;
    YELT_TRY(generation.ensure(snapshot));
    // The copy lets validation judge the scope that is really sent instead of the configured one;
    // the caller's configuration stays as it is.
    auto verification_config = config;
    verification_config.scope = std::string(reauthentication_scope);
    auto authority = YELT_TRY(sign_in::validate_oidc_config(verification_config));
    const std::string authority_text = authority.href();
    AuthorizationAsk ask;
    ask.client_id = config.client_id;
    ask.scope = std::string(reauthentication_scope);
    ask.nonce = std::string(nonce);
    // Prompt "login" and max_age 0 ask the provider for a new login even when the browser still
    // has a session there. The claims field asks for auth_time in the ID token, which tells the
    // caller when that login took place.
    ask.prompt = "login";
    ask.extra_fields = {{"max_age", "0"},
                        {"claims", R"({"id_token":{"auth_time":{"essential":true}}})"}};
    if (auto hint = verification_login_hint(login_hint)) {
        ask.login_hint = std::string(*hint);
    }
    ask.callback_unavailable_text = verification_callback_unavailable_message;
    ask.client_unprepared_text = verification_client_unprepared_message;
    ask.browser_failed_text = verification_browser_failed_message;
    // The lambda holds only a view of the nonce, so the caller's text must stay alive until
    // authorize_in_browser returns.
    ask.check_before_sending = [nonce]() -> std::expected<void, std::string> {
        if (!is_verification_nonce(nonce)) {
            return fail(verification_challenge_invalid_message);
        }
        return {};
    };
    auto authorized = YELT_TRY(authorize_in_browser(context, authority_text, ask, snapshot));
    // The member can spend a long time in the browser; a generation that moved meanwhile stops the
    // job before the code is redeemed.
    YELT_TRY(generation.ensure(snapshot));
    HttpsClientOptions options;
    options.timeout = identity_provider_timeout;
    // One byte past the limit, so that an undeclared oversized body shows as such.
    options.max_body_bytes = max_proof_bytes + 1;
    auto client = context.make_client(options);
    if (!client || !*client) {
        return fail(verification_client_unprepared_message);
    }
    // The redirect address and the verifier must come from the same authorization as the code,
    // since the token endpoint refuses a code that does not match them.
    auto request =
        YELT_TRY(token_request(authority_text, {
                                                   {"client_id", config.client_id},
                                                   {"scope", std::string(reauthentication_scope)},
                                                   {"code", authorized.code},
                                                   {"redirect_uri", authorized.redirect_uri},
                                                   {"grant_type", "authorization_code"},
                                                   {"code_verifier", authorized.verifier},
                                               }));
    auto answer = (*client)->send(request);
    if (!answer) {
        return fail(verification_provider_unreachable_message);
    }
    YELT_TRY(generation.ensure(snapshot));
    const auto length = declared_length(*answer);
    // A declared length of 65537 fails here as not completed, while 65536 passes. Without a
    // well-formed header only the tests on the body itself apply.
    if (!is_success_status(answer->status) || (length && *length > max_proof_bytes)) {
        return fail(verification_not_completed_message);
    }
    // More than the limit read is an invalid proof, whether the client kept it or gave up on it.
    if (answer->body_too_long || (answer->body && answer->body->size() > max_proof_bytes)) {
        return fail(verification_proof_invalid_message);
    }
    // Tested after the size, because a client that gave up on an oversized body may leave none,
    // and that case has its own text.
    if (!answer->body) {
        return fail(verification_proof_unread_message);
    }
    auto token = YELT_TRY(verify_pairing_proof(*answer->body, nonce));
    YELT_TRY(generation.ensure(snapshot));
    return token;
}

std::expected<std::string, std::string> oidc_pairing_reauthenticate_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view nonce, const std::optional<std::string>& login_hint, std::uint64_t snapshot) {
    // The guard lives until the return, so the mutex stays taken through the whole browser login
    // and other jobs that need it wait that long.
    auto guard = YELT_TRY(context.guards.storage_mutex.lock());
    return run_oidc_reauthentication(context, config, nonce, login_hint, snapshot);
}

}  // namespace yelt::oidc
