#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "account_storage/storage_context.hpp"
#include "platform/credential_entry.hpp"

namespace yelt::account_storage {

inline constexpr std::string_view broker_session_entry_name = "yelt-workforce-session-v1";
inline constexpr std::string_view account_choice_entry_name = "yelt-selected-account-v1";

// The Microsoft work-account entry, named by the configuration's account key, in the given
// namespace; credential_vault_unavailable_message when the vault refuses to open it.
std::expected<platform::VaultEntry, std::string> open_oidc_account_entry(
    platform::CredentialVault& vault, const NativeOidcConfig& config,
    std::string_view credential_namespace);

// The saved broker session and the account choice entries of the running edition: the
// namespace failure passes through; a refused open gives storage_unavailable_message.
std::expected<platform::VaultEntry, std::string> open_broker_session_entry(
    const StorageContext& context);
std::expected<platform::VaultEntry, std::string> open_account_choice_entry(
    const StorageContext& context);

// The stored text, none when the entry does not exist, storage_unavailable_message for every
// other failure (an undecodable blob included).
std::expected<std::optional<std::string>, std::string> read_vault_entry(
    const platform::VaultEntry& entry);

// The text for a failed write.
std::string vault_write_error(platform::VaultError error);

}  // namespace yelt::account_storage
