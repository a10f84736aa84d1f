/*
 * Refuses work whose recorded generation is outdated: with 3 recorded, one advance() makes
 * current() 4 and ensure(3) fails.
 */
#include "account_storage/session_generation.hpp"

#include "account_storage/storage_messages.hpp"

namespace yelt::account_storage {

std::expected<void, std::string> SessionGeneration::ensure(std::uint64_t recorded) const {
    if (recorded != current()) {
        return std::unexpected(std::string(account_session_changed_message));
    }
    return {};
}

}  // namespace yelt::account_storage
