#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yelt::platform {

// Why a vault operation failed. A missing entry is its own kind so callers can tell "nothing
// saved" from "the vault is broken". No error carries the value or any part of it.
enum class VaultError {
    not_found,     // no entry under the target name at all
    invalid_name,  // the namespace or entry name cannot name an entry
    too_large,     // the value's blob would exceed the vault's limit; nothing was written
    undecodable,   // the stored blob is not UTF-16LE text, or the value to write is not UTF-8
    unavailable,   // the store cannot be reached, refused the operation, or holds the entry
                   // locked away (a locked keyring whose unlock was refused)
};

// A short, secret-free description for diagnostics.
std::string_view describe(VaultError error);

// How an entry is filed: the target name identifies it; the user name is kept alongside.
struct VaultItemName {
    std::string target_name;
    std::string user_name;
};

// The system credential store as a map from target name to an opaque blob. Implementations are
// safe to call from several threads at once and hold no per-entry resources between calls.
// Text values, their encoding and their limits are VaultEntry's business (credential_entry.hpp);
// this interface stores whatever bytes it is given, which lets tests plant damaged blobs.
class CredentialVault {
  public:
    virtual ~CredentialVault() = default;

    // Succeeds when the store can be reached now; entries are only opened on a reachable store.
    virtual std::expected<void, VaultError> connect() = 0;

    // The blob stored under the target name; not_found only when the store holds no such entry,
    // unavailable when it holds one it will not hand out (locked), so that a caller never takes
    // a locked entry for a missing one and writes a new value over it.
    virtual std::expected<std::vector<std::uint8_t>, VaultError> read_blob(
        std::string_view target_name) = 0;

    // Stores the blob, replacing whatever the target name held. Either the old or the new blob
    // remains afterwards.
    virtual std::expected<void, VaultError> write_blob(const VaultItemName& name,
                                                       std::span<const std::uint8_t> blob) = 0;

    // Removes the entry, or reports not_found when there was none; an entry that stays locked
    // is not removed and reports unavailable.
    virtual std::expected<void, VaultError> delete_blob(std::string_view target_name) = 0;
};

}  // namespace yelt::platform
