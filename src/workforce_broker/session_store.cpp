#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

std::expected<std::optional<std::string>, std::string> SessionStore::load() const {
    if (!store_) {
        return std::unexpected(store_.error());
    }
    return store_->load();
}

std::expected<void, std::string> SessionStore::save(std::string_view token) const {
    if (!store_) {
        return std::unexpected(store_.error());
    }
    return store_->save(token);
}

std::expected<bool, std::string> SessionStore::replace(std::string_view expected_token,
                                                       std::string_view replacement) const {
    if (!store_) {
        return std::unexpected(store_.error());
    }
    return store_->replace(expected_token, replacement);
}

std::expected<bool, std::string> SessionStore::remove(
    std::string_view expected_token, std::optional<std::string_view> second_token) const {
    if (!store_) {
        return std::unexpected(store_.error());
    }
    return store_->remove(expected_token, second_token);
}

}  // namespace yelt::workforce_broker
