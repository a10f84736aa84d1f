/*
 * Hands the held guard on to the caller, or turns the refusal of a poisoned mutex into the storage
 * failure text.
 */
#include "account_storage/secure_storage_mutex.hpp"

#include "account_storage/storage_messages.hpp"

namespace yelt::account_storage {

std::expected<SecureStorageGuard, std::string> SecureStorageMutex::lock() {
    auto guard = mutex_.lock();
    if (!guard) {
        return std::unexpected(std::string(storage_unavailable_message));
    }
    return std::move(*guard);
}

}  // namespace yelt::account_storage
