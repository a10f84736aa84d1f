#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/broker_session_store.hpp"

namespace yelt::workforce_broker {

// The saved broker session as the broker operations reach it: the account storage's guarded
// store, or the text why it cannot be reached at all (no application data directory), which then
// answers every operation.
class SessionStore {
  public:
    explicit SessionStore(std::expected<account_storage::BrokerSessionStore, std::string> store)
        : store_(std::move(store)) {}

    std::expected<std::optional<std::string>, std::string> load() const;
    std::expected<void, std::string> save(std::string_view token) const;
    std::expected<bool, std::string> replace(std::string_view expected_token,
                                             std::string_view replacement) const;
    std::expected<bool, std::string> remove(
        std::string_view expected_token,
        std::optional<std::string_view> second_token = std::nullopt) const;

  private:
    // The store, or the text why there is none (copied: it answers every later operation too).
    std::expected<const account_storage::BrokerSessionStore*, std::string> reachable() const;

    std::expected<account_storage::BrokerSessionStore, std::string> store_;
};

}  // namespace yelt::workforce_broker
