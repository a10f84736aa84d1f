#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "platform/credential_vault.hpp"

namespace yelt::test_support {

// The default collection of the private gnome-keyring that tests/platform/with_private_keyring.sh
// starts, driven over the session bus as the desktop's own keyring tools would drive it.

// Locks it with the Secret Service's Lock call. True when the service reports it locked.
bool lock_default_collection();

// Unlocks it without a prompt, with the password the wrapper created it with.
bool unlock_default_collection();

// Keeps the default collection locked while it lives and unlocks it again when it ends, so that
// a failing test leaves the keyring as it found it.
class LockedCollection {
  public:
    LockedCollection() : locked_(lock_default_collection()) {}
    ~LockedCollection() { (void)unlock_default_collection(); }
    LockedCollection(const LockedCollection&) = delete;
    LockedCollection& operator=(const LockedCollection&) = delete;

    bool locked() const { return locked_; }

  private:
    bool locked_;
};

// A vault over another whose writes find the collection unlocked: every write unlocks it first.
// This is the member who dismisses the unlock prompt that a read or a delete raises and accepts
// the one a write raises; reads and deletes go through unchanged.
class UnlockingWriteVault final : public platform::CredentialVault {
  public:
    explicit UnlockingWriteVault(platform::CredentialVault& inner) : inner_(inner) {}

    std::expected<void, platform::VaultError> connect() override { return inner_.connect(); }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view target_name) override {
        return inner_.read_blob(target_name);
    }
    std::expected<void, platform::VaultError> write_blob(
        const platform::VaultItemName& name, std::span<const std::uint8_t> blob) override {
        ++writes_;
        if (!unlock_default_collection()) {
            return std::unexpected(platform::VaultError::unavailable);
        }
        return inner_.write_blob(name, blob);
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view target_name) override {
        return inner_.delete_blob(target_name);
    }

    // The writes that were asked for.
    int writes() const { return writes_; }

  private:
    platform::CredentialVault& inner_;
    int writes_ = 0;
};

}  // namespace yelt::test_support
