/*
 * Forwards each operation to the account storage's store, or answers with the reason why that
 * store could not be opened.
 */
#include "workforce_broker/session_store.hpp"

#include "common/try.hpp"

namespace yelt::workforce_broker {

// The pointer leads into this object's own member, so it must not outlive the SessionStore. Each
// operation below calls this first, and a missing store ends it before any storage is touched.
std::expected<const account_storage::BrokerSessionStore*, std::string> SessionStore::reachable()
    const {
    if (!store_) {
        return std::unexpected(store_.error());
    }
    return &*store_;
}

std::expected<std::optional<std::string>, std::string> SessionStore::load() const {
    return YELT_TRY(reachable())->load();
}

std::expected<void, std::string> SessionStore::save(std::string_view token) const {
    return YELT_TRY(reachable())->save(token);
}

std::expected<bool, std::string> SessionStore::replace(std::string_view expected_token,
                                                       std::string_view replacement) const {
    return YELT_TRY(reachable())->replace(expected_token, replacement);
}

std::expected<bool, std::string> SessionStore::remove(
    std::string_view expected_token, std::optional<std::string_view> second_token) const {
    return YELT_TRY(reachable())->remove(expected_token, second_token);
}

}  // namespace yelt::workforce_broker
