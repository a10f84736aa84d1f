#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_storage/native_oidc_config.hpp"
#include "account_storage/storage_context.hpp"
#include "common/json_fwd.hpp"
#include "platform/lock_file.hpp"

namespace yelt::account_storage {

// The two account kinds: the broker session and the Microsoft work account.
inline constexpr std::string_view workforce_account_kind = "workforce";
inline constexpr std::string_view microsoft_account_kind = "microsoft";

// The saved choice between account kinds (vault entry yelt-selected-account-v1), stored as the
// compact JSON object {"provider":...,"accountKey":...}.
struct StoredAccountChoice {
    std::string provider;
    std::string account_key;
};

// What the interface is told about the saved accounts; never holds a token.
struct WorkforceAccountState {
    std::optional<std::string> selected;
    std::vector<std::string> available;  // workforce before microsoft, each at most once
    std::optional<std::string> account_key;

    bool operator==(const WorkforceAccountState&) const = default;
};

// The text when it has exactly 64 characters from 0-9 and a-f; otherwise none.
std::optional<std::string> require_hex64(std::optional<std::string_view> text);

// The compact JSON text of the choice; account_not_saved_message when it cannot be written.
std::expected<std::string, std::string> encode_account_choice(const StoredAccountChoice& choice);

// Reads a stored choice strictly: one JSON object with exactly the string members provider and
// accountKey, each once, the key passing require_hex64, and nothing but JSON white space after
// it. Anything else gives account_choice_unreadable_message. The provider is not checked here.
std::expected<StoredAccountChoice, std::string> decode_account_choice(std::string_view text);

// The selected kind: a stored provider wins (workforce or microsoft, anything else is
// unreadable) even when its session is gone; without one, the only saved kind, or none when
// both or neither are saved.
std::expected<std::optional<std::string>, std::string> select_default_account(
    std::optional<std::string_view> stored_provider, bool broker_saved, bool microsoft_saved);

// {"selected":..., "available":[...], "accountKey":...} with all three members always present.
Json account_state_json(const WorkforceAccountState& state);
std::string write_account_state(const WorkforceAccountState& state);

// Reads which kinds are saved and which is selected. The caller opened account-session.lock and
// hands it over; this try-locks it, then opens and try-locks oidc-session.lock, and closes both
// (oidc-session.lock first) on every exit.
std::expected<WorkforceAccountState, std::string> read_account_state(
    platform::LockFile account_lock, const StorageContext& context, const NativeOidcConfig& config,
    std::string_view credential_namespace);

// Records the choice of an account kind, or clears it when no kind is given (the key is ignored
// then). The chosen kind's session must be saved and the key must be 64 lowercase hexadecimal
// characters; only its form is checked. Locks as read_account_state does.
std::expected<void, std::string> choose_account(platform::LockFile account_lock,
                                                std::optional<std::string_view> account_kind,
                                                std::optional<std::string_view> account_key,
                                                const StorageContext& context,
                                                const NativeOidcConfig& config,
                                                std::string_view credential_namespace);

}  // namespace yelt::account_storage
