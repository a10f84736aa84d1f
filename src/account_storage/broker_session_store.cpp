/*
 * Keeps one session token in the vault and touches it only under the account lock.
 * with_account_lock runs the body of each operation between taking and closing that lock, so the
 * read, the comparison and the write or delete in replace and remove are one step to other holders
 * of it. save and replace check the form of their tokens before locking, whereas load returns the
 * stored text unchecked.
 */
#include "account_storage/broker_session_store.hpp"

#include <algorithm>

#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "common/failure.hpp"
#include "common/try.hpp"

namespace yelt::account_storage {
namespace {

// Runs body with account-session.lock held; the lock file closes when this returns.
template <typename Body>
auto with_account_lock(const StorageContext& context, Body body) -> decltype(body()) {
    // A failure here returns before body runs, so body must itself return an expected with a
    // string error.
    auto lock = YELT_TRY(open_session_lock(context, account_session_lock_name));
    YELT_TRY(try_lock_session(lock));
    return body();
}

// The broker session entry and its stored token, or none when nothing is stored.
struct StoredSession {
    platform::VaultEntry entry;
    std::optional<std::string> token;
};

// Hands back the opened entry with the token, so that replace and remove act on the entry they
// compared. Call it with the lock held.
std::expected<StoredSession, std::string> read_stored(const StorageContext& context) {
    auto entry = YELT_TRY(open_broker_session_entry(context));
    auto token = YELT_TRY(read_vault_entry(entry));
    return StoredSession{std::move(entry), std::move(token)};
}

}  // namespace

bool is_broker_session_token(std::string_view token) {
    return token.size() == 43 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

std::expected<std::optional<std::string>, std::string> BrokerSessionStore::load() const {
    return with_account_lock(context_,
                             [&]() -> std::expected<std::optional<std::string>, std::string> {
                                 auto stored = YELT_TRY(read_stored(context_));
                                 return std::move(stored.token);
                             });
}

std::expected<void, std::string> BrokerSessionStore::save(std::string_view token) const {
    if (!is_broker_session_token(token)) {
        return fail(invalid_account_session_message);
    }
    return with_account_lock(context_, [&]() -> std::expected<void, std::string> {
        auto entry = YELT_TRY(open_broker_session_entry(context_));
        if (auto written = entry.write(token); !written) {
            return std::unexpected(vault_write_error(written.error()));
        }
        return {};
    });
}

std::expected<bool, std::string> BrokerSessionStore::replace(std::string_view expected_token,
                                                             std::string_view replacement) const {
    if (!is_broker_session_token(expected_token) || !is_broker_session_token(replacement)) {
        return fail(invalid_account_session_message);
    }
    return with_account_lock(context_, [&]() -> std::expected<bool, std::string> {
        auto stored = YELT_TRY(read_stored(context_));
        if (!stored.token) {
            return fail(account_session_changed_message);
        }
        // Tested before the expected token so that a repeated call succeeds: after replace(A, B)
        // has stored B, the same call finds B and returns true, where the next test would report a
        // changed session.
        if (*stored.token == replacement) {
            return true;
        }
        if (*stored.token != expected_token) {
            return fail(account_session_changed_message);
        }
        if (auto written = stored.entry.write(replacement); !written) {
            return std::unexpected(vault_write_error(written.error()));
        }
        return true;
    });
}

std::expected<bool, std::string> BrokerSessionStore::remove(
    std::string_view expected_token, std::optional<std::string_view> second_token) const {
    return with_account_lock(context_, [&]() -> std::expected<bool, std::string> {
        auto stored = YELT_TRY(read_stored(context_));
        if (!stored.token) {
            return true;
        }
        // With C stored, remove(A, B) leaves it and returns false; with B stored it goes on to
        // delete. Without a second token, just the expected one can match.
        if (*stored.token != expected_token && (!second_token || *stored.token != *second_token)) {
            return false;
        }
        // The entry may have vanished since it was read; not_found then still means that nothing
        // is stored.
        if (auto removed = stored.entry.remove();
            !removed && removed.error() != platform::VaultError::not_found) {
            return fail(storage_unavailable_message);
        }
        return true;
    });
}

}  // namespace yelt::account_storage
