/*
 * Opens the vault entries that hold sign-in data and translates vault failures into the storage
 * texts. The broker session and account choice entries share one path that derives the namespace
 * from the context's bundle identifier, while the work-account entry takes its namespace from the
 * caller and its name from the configuration. An opened entry can then go to read_vault_entry,
 * which keeps a missing entry apart from a failed read.
 */
#include "account_storage/vault_entries.hpp"

#include "account_storage/account_key.hpp"
#include "account_storage/credential_namespace.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/try.hpp"

namespace yelt::account_storage {
namespace {

std::expected<platform::VaultEntry, std::string> open_edition_entry(const StorageContext& context,
                                                                    std::string_view entry_name) {
    const auto space = YELT_TRY(credential_namespace(context.bundle_id));
    auto entry = platform::VaultEntry::open(context.vault, space, entry_name);
    if (!entry) {
        return std::unexpected(std::string(storage_unavailable_message));
    }
    return std::move(*entry);
}

}  // namespace

std::expected<platform::VaultEntry, std::string> open_oidc_account_entry(
    platform::CredentialVault& vault, const NativeOidcConfig& config,
    std::string_view credential_namespace) {
    // The name depends on the configuration texts, so a changed scope, for instance, names a
    // different entry.
    auto entry = platform::VaultEntry::open(vault, credential_namespace, account_key(config));
    if (!entry) {
        return std::unexpected(std::string(credential_vault_unavailable_message));
    }
    return std::move(*entry);
}

std::expected<platform::VaultEntry, std::string> open_broker_session_entry(
    const StorageContext& context) {
    return open_edition_entry(context, broker_session_entry_name);
}

std::expected<platform::VaultEntry, std::string> open_account_choice_entry(
    const StorageContext& context) {
    return open_edition_entry(context, account_choice_entry_name);
}

std::expected<std::optional<std::string>, std::string> read_vault_entry(
    const platform::VaultEntry& entry) {
    auto value = entry.read();
    if (value) {
        return std::optional(std::move(*value));
    }
    // A missing entry is an ordinary state, so it succeeds with an empty optional; a stored value
    // that is empty text gives a present, empty string instead.
    if (value.error() == platform::VaultError::not_found) {
        return std::optional<std::string>();
    }
    return std::unexpected(std::string(storage_unavailable_message));
}

std::string vault_write_error(platform::VaultError) {
    return std::string(storage_unavailable_message);
}

}  // namespace yelt::account_storage
