/*
 * Redeems the stored refresh token at the token endpoint and turns the outcome into a new session
 * or a failure of a fitting kind. The blocking entry point takes the locks, then the refresh reads
 * the vault entry, sends the request and either passes the answer on to be saved or deletes the
 * entry when the provider has ended the grant. The generation is checked under the locks and again
 * once the answer is in, before the entry is changed.
 */
#include "oidc/token_refresh.hpp"

#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/try.hpp"
#include "oidc/authorization_request.hpp"
#include "oidc/browser_sign_in.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/oidc_scope.hpp"
#include "oidc/oidc_session_hold.hpp"
#include "sign_in/oidc_config.hpp"

namespace yelt::oidc {
namespace {

// The OAuth error code of a 400 answer's body, when it is JSON with a string member "error".
std::optional<std::string> oauth_error_code(const std::optional<std::string>& body) {
    if (!body) {
        return std::nullopt;
    }
    const auto value = parse_json_text<nlohmann::json>(*body);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    const auto error = value.find("error");
    if (error == value.end() || !error->is_string()) {
        return std::nullopt;
    }
    return error->get<std::string>();
}

}  // namespace

bool is_expired_grant_error(std::optional<std::string_view> error_code) {
    return error_code && (*error_code == "interaction_required" || *error_code == "invalid_grant");
}

std::expected<NativeOidcSession, SessionFailure> refresh_oidc_session(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, std::uint64_t snapshot) {
    using enum SessionFailureKind;
    // Validated first, so the saved token is not read for a configuration that cannot be used.
    auto authority =
        YELT_TRY(failing_as(needs_verification, sign_in::validate_oidc_config(config)));
    auto& vault = context.storage.vault;
    auto entry = YELT_TRY(failing_as(
        storage, account_storage::open_oidc_account_entry(vault, config, credential_namespace)));
    auto stored = YELT_TRY(failing_as(storage, account_storage::read_vault_entry(entry)));
    // Reading worked but nothing is saved, so this asks for a sign-in and is no storage failure.
    if (!stored) {
        return fail_as(needs_verification, no_saved_session_message);
    }
    HttpsClientOptions options;
    options.timeout = identity_provider_timeout;
    options.max_body_bytes = max_token_answer_bytes;
    auto client = context.make_client(options);
    if (!client || !*client) {
        return fail_as(needs_verification, client_unprepared_message);
    }
    auto request = YELT_TRY(failing_as(
        needs_verification, token_request(authority.href(), {
                                                                {"client_id", config.client_id},
                                                                {"scope", oidc_scope(config.scope)},
                                                                {"refresh_token", *stored},
                                                                {"grant_type", "refresh_token"},
                                                            })));
    auto answer = (*client)->send(request);
    // Without an answer the entry is left alone, and a later refresh can try the same token.
    if (!answer) {
        return fail_as(provider_unavailable, provider_unreachable_message);
    }
    // A sign-out requested while the request was out wins over whatever the provider said.
    YELT_TRY(failing_as(needs_verification, context.guards.generation.ensure(snapshot)));
    if (is_success_status(answer->status)) {
        auto response = answer->body ? read_token_response(*answer->body) : std::nullopt;
        if (!response) {
            return fail_as(provider_unavailable, refresh_response_invalid_message);
        }
        return save_oidc_session(config, *response, credential_namespace, snapshot, vault,
                                 context.guards.generation);
    }
    // Only a 400 with one of the two grant codes removes the entry. A 400 with "invalid_client", a
    // 401 or a 503 falls through to provider_unavailable and keeps the token, so an outage does
    // not sign the member out.
    if (answer->status == 400) {
        const auto code = oauth_error_code(answer->body);
        if (is_expired_grant_error(code)) {
            if (!entry.remove()) {
                return fail_as(storage, account_storage::storage_unavailable_message);
            }
            return fail_as(needs_verification, saved_session_expired_message);
        }
    }
    return fail_as(provider_unavailable, provider_unavailable_marker);
}

std::expected<NativeOidcSession, SessionFailure> oidc_refresh_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace, std::uint64_t snapshot) {
    // The hold is not used again, but it must keep its name and scope: both locks last until the
    // refresh has finished with the vault.
    auto held = YELT_TRY(hold_oidc_session(context, snapshot));
    return refresh_oidc_session(context, config, credential_namespace, snapshot);
}

}  // namespace yelt::oidc
