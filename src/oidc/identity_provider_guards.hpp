#pragma once

#include "account_storage/secure_storage_mutex.hpp"
#include "account_storage/session_generation.hpp"

namespace yelt::oidc {

// Managed state of the running application: the storage mutex that runs the identity-provider
// storage jobs one at a time, and the session generation that a sign-out raises so that
// sign-ins, refreshes and re-verifications already under way stop at their next check.
struct IdentityProviderGuards {
    account_storage::SecureStorageMutex storage_mutex;
    account_storage::SessionGeneration generation;
};

}  // namespace yelt::oidc
