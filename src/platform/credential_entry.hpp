#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_vault.hpp"

namespace yelt::platform {

// The largest value blob the vault accepts: 1,280 UTF-16 code units.
inline constexpr std::size_t max_vault_blob_bytes = 2560;

// One vault entry addressed by (namespace, entry name): target name "<entry>.<namespace>",
// user name "<entry>". Values are texts (UTF-8 here) stored as their UTF-16 little-endian code
// units without a terminating zero. The handle is a plain value: it holds no lock and no system
// resource, only a reference to the vault, which must outlive it.
class VaultEntry {
  public:
    // Refuses empty names, names with control characters or invalid UTF-8 and names too long for
    // the store (invalid_name), and a store that cannot be reached (unavailable).
    static std::expected<VaultEntry, VaultError> open(CredentialVault& vault,
                                                      std::string_view credential_namespace,
                                                      std::string_view entry_name);

    const std::string& target_name() const { return name_.target_name; }
    const std::string& entry_name() const { return name_.user_name; }

    // The stored text; not_found when there is no entry, unavailable when the store cannot be
    // reached or keeps the entry locked, undecodable when the blob has an odd length or is not
    // valid UTF-16 (an unpaired surrogate).
    std::expected<std::string, VaultError> read() const;

    // Replaces the stored text. A value over max_vault_blob_bytes is refused (too_large) before
    // anything is written; text that is not valid UTF-8 is refused as undecodable.
    std::expected<void, VaultError> write(std::string_view text) const;

    // Deletes the entry; not_found when there was none, unavailable when it stays locked.
    std::expected<void, VaultError> remove() const;

  private:
    VaultEntry(CredentialVault& vault, VaultItemName name)
        : vault_(&vault), name_(std::move(name)) {}

    CredentialVault* vault_;
    VaultItemName name_;
};

}  // namespace yelt::platform
