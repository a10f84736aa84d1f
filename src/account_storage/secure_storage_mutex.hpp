#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <string>

namespace yelt::account_storage {

class SecureStorageMutex;

// Holds the secure storage mutex until it goes away. If it goes away while an exception unwinds
// through its scope (the job holding it failed), or after poison(), the mutex is poisoned.
class SecureStorageGuard {
  public:
    SecureStorageGuard(SecureStorageGuard&& other) noexcept = default;
    SecureStorageGuard& operator=(SecureStorageGuard&&) = delete;
    SecureStorageGuard(const SecureStorageGuard&) = delete;
    SecureStorageGuard& operator=(const SecureStorageGuard&) = delete;
    ~SecureStorageGuard();

    // Marks the mutex as poisoned for a holder that failed without an exception.
    void poison();

  private:
    friend class SecureStorageMutex;
    SecureStorageGuard(std::unique_lock<std::mutex> lock, std::atomic<bool>& poisoned);

    std::unique_lock<std::mutex> lock_;
    std::atomic<bool>* poisoned_;
    int exceptions_at_entry_;
};

// The process-wide, non-reentrant mutex that runs the identity-provider storage jobs one at a
// time. It protects no value; once a holder fails while holding it, it is poisoned for the rest
// of the process.
class SecureStorageMutex {
  public:
    // Waits for the mutex. When it is poisoned, releases it again at once and fails with
    // storage_unavailable_message.
    std::expected<SecureStorageGuard, std::string> lock();

    bool poisoned() const { return poisoned_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace yelt::account_storage
