/*
 * Deletes one configuration's saved session under the same two locks that a refresh takes, so the
 * deletion cannot fall between a refresh's read and its write.
 */
#include "oidc/sign_out.hpp"

#include "account_storage/vault_entries.hpp"
#include "common/try.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/oidc_session_hold.hpp"

namespace yelt::oidc {

std::expected<void, std::string> oidc_sign_out_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace) {
    // The command raised the generation itself, so there is no snapshot to hold to.
    auto held = YELT_TRY(text_only(hold_oidc_session(context, std::nullopt)));
    auto entry = YELT_TRY(account_storage::open_oidc_account_entry(context.storage.vault, config,
                                                                   credential_namespace));
    auto removed = entry.remove();
    // A missing entry counts as done, so signing out twice succeeds. Any other vault error is
    // reported, because the refresh token may still be stored.
    if (!removed && removed.error() != platform::VaultError::not_found) {
        return std::unexpected(std::string(session_not_cleared_message));
    }
    return {};
}

}  // namespace yelt::oidc
