#pragma once

#include <expected>
#include <string>
#include <variant>

#include "common/guarded.hpp"

namespace yelt::account_storage {

// Held while an identity-provider storage job runs; releases the mutex when it goes away. If it
// goes away while an exception unwinds through its scope, or after poison(), the mutex is
// poisoned.
using SecureStorageGuard = Guarded<std::monostate>::Guard;

// The process-wide, non-reentrant mutex that runs the identity-provider storage jobs one at a
// time. It protects no value; once a holder fails while holding it, it is poisoned for the rest
// of the process.
class SecureStorageMutex {
  public:
    // Waits for the mutex. When it is poisoned, releases it again at once and fails with
    // storage_unavailable_message.
    std::expected<SecureStorageGuard, std::string> lock();

    bool poisoned() const { return mutex_.is_poisoned(); }

  private:
    Guarded<std::monostate> mutex_;
};

}  // namespace yelt::account_storage
