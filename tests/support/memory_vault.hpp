#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_vault.hpp"

namespace yelt::test_support {

// A credential vault in memory, for tests: entries keyed by target name like the real store,
// raw access to plant or inspect blobs, and faults to inject per operation.
class MemoryVault final : public platform::CredentialVault {
  public:
    struct Item {
        std::string user_name;
        std::vector<std::uint8_t> blob;
    };

    enum class Operation { connect, read, write, remove };

    // While set, the operation fails with the given error before touching anything; none
    // clears the fault.
    void set_fault(Operation operation, std::optional<platform::VaultError> error);
    void clear_faults();

    // While hung, every operation waits before it touches anything, as a keyring that stopped
    // answering (its process stopped, not gone) holds its callers; release() lets them go on.
    void hang();
    void release();
    // How many operations wait in the hang now.
    std::size_t waiting() const;

    void put_raw(const std::string& target_name, const std::string& user_name,
                 std::vector<std::uint8_t> blob);
    std::optional<Item> raw(const std::string& target_name) const;
    std::size_t size() const;
    // Writes and deletes that reached the store.
    std::size_t changes() const;

    std::expected<void, platform::VaultError> connect() override;
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view target_name) override;
    std::expected<void, platform::VaultError> write_blob(
        const platform::VaultItemName& name, std::span<const std::uint8_t> blob) override;
    std::expected<void, platform::VaultError> delete_blob(std::string_view target_name) override;

  private:
    void wait_while_hung();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hung_ = false;
    std::size_t waiting_ = 0;
    std::map<std::string, Item, std::less<>> items_;
    std::optional<platform::VaultError> connect_fault_;
    std::optional<platform::VaultError> read_fault_;
    std::optional<platform::VaultError> write_fault_;
    std::optional<platform::VaultError> remove_fault_;
    std::size_t changes_ = 0;
};

}  // namespace yelt::test_support
