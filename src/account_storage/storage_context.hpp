#pragma once

#include <filesystem>
#include <string>

#include "platform/credential_vault.hpp"

namespace yelt::account_storage {

// What the storage operations need from the running application: the edition's bundle
// identifier, its application data directory (where the lock files live) and the credential
// vault. The vault must outlive every operation that is given the context.
struct StorageContext {
    std::string bundle_id;
    std::filesystem::path data_dir;
    platform::CredentialVault& vault;
};

}  // namespace yelt::account_storage
