#include "account_storage/secure_storage_mutex.hpp"

#include <exception>

#include "account_storage/storage_messages.hpp"

namespace yelt::account_storage {

SecureStorageGuard::SecureStorageGuard(std::unique_lock<std::mutex> lock,
                                       std::atomic<bool>& poisoned)
    : lock_(std::move(lock)),
      poisoned_(&poisoned),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

SecureStorageGuard::~SecureStorageGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        poisoned_->store(true);
    }
}

void SecureStorageGuard::poison() {
    poisoned_->store(true);
}

std::expected<SecureStorageGuard, std::string> SecureStorageMutex::lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) {
        return std::unexpected(std::string(storage_unavailable_message));
    }
    return SecureStorageGuard(std::move(lock), poisoned_);
}

}  // namespace yelt::account_storage
