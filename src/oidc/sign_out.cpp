#include "oidc/sign_out.hpp"

#include "account_storage/session_lock.hpp"
#include "account_storage/vault_entries.hpp"
#include "oidc/oidc_messages.hpp"

namespace yelt::oidc {

std::expected<void, std::string> oidc_sign_out_locked(
    platform::LockFile lock, const SignInContext& context,
    const account_storage::NativeOidcConfig& config, std::string_view credential_namespace) {
    if (auto locked = account_storage::try_lock_session(lock); !locked) {
        return std::unexpected(std::move(locked.error()));
    }
    auto entry = account_storage::open_oidc_account_entry(context.storage.vault, config,
                                                          credential_namespace);
    if (!entry) {
        return std::unexpected(std::move(entry.error()));
    }
    auto removed = entry->remove();
    if (!removed && removed.error() != platform::VaultError::not_found) {
        return std::unexpected(std::string(session_not_cleared_message));
    }
    return {};
}

std::expected<void, std::string> oidc_sign_out_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace) {
    auto guard = context.guards.storage_mutex.lock();
    if (!guard) {
        return std::unexpected(std::move(guard.error()));
    }
    auto lock = account_storage::open_session_lock(context.storage,
                                                   account_storage::oidc_session_lock_name);
    if (!lock) {
        return std::unexpected(std::move(lock.error()));
    }
    return oidc_sign_out_locked(std::move(*lock), context, config, credential_namespace);
}

}  // namespace yelt::oidc
