#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/storage_context.hpp"

namespace yelt::account_storage {

// A broker refresh token as this store accepts it: exactly 43 characters from A-Z, a-z, 0-9,
// "-" and "_".
bool is_broker_session_token(std::string_view token);

// The saved broker session (vault entry yelt-workforce-session-v1). Every operation takes
// account-session.lock without waiting, does its vault work and closes the lock file on every
// exit; a held lock gives storage_busy_message at once. Comparisons are exact and whole-text.
class BrokerSessionStore {
  public:
    explicit BrokerSessionStore(StorageContext context) : context_(std::move(context)) {}

    // The stored token as it is, or none.
    std::expected<std::optional<std::string>, std::string> load() const;

    // Stores the token, replacing any saved one. A malformed token gives
    // invalid_account_session_message before any lock is taken.
    std::expected<void, std::string> save(std::string_view token) const;

    // Swaps the stored token for the replacement when it still holds the expected one; true also
    // when the replacement is already stored (nothing is written then). No stored token, or
    // another one, gives account_session_changed_message. Both tokens are checked first as in
    // save().
    std::expected<bool, std::string> replace(std::string_view expected_token,
                                             std::string_view replacement) const;

    // Deletes the stored token when it equals the expected or the second token; true when it was
    // deleted or nothing was stored, false (entry untouched) when another token is stored.
    std::expected<bool, std::string> remove(
        std::string_view expected_token,
        std::optional<std::string_view> second_token = std::nullopt) const;

  private:
    StorageContext context_;
};

}  // namespace yelt::account_storage
