#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
using test_support::MemoryVault;

const std::string document = R"({"schemaVersion":1,"tenantId":"acme"})";
constexpr std::string_view scope = "member-ops";

// A vault whose store fails by throwing, as a broken system library might.
class ThrowingVault final : public platform::CredentialVault {
  public:
    std::expected<void, platform::VaultError> connect() override { return {}; }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view) override {
        throw std::runtime_error("the credential store crashed");
    }
    std::expected<void, platform::VaultError> write_blob(const platform::VaultItemName&,
                                                         std::span<const std::uint8_t>) override {
        return {};
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view) override { return {}; }
};

class CacheOperations : public ::testing::Test {
  protected:
    CacheContext context(platform::CredentialVault& with) {
        return CacheContext{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", with, lock};
    }
    fs::path sealed() const {
        return home.data_home() / "io.yelt.desktop" / "member-workspaces" / "member-ops.sealed";
    }

    test_support::PrivateHome home;
    MemoryVault vault;
    WorkspaceLock lock;
};

TEST_F(CacheOperations, AWorkThatFailsWhileHoldingTheLockPoisonsIt) {
    ThrowingVault broken;
    EXPECT_THROW((void)save_workspace_blocking(context(broken), document, scope),
                 std::runtime_error);
    EXPECT_TRUE(lock.key.is_poisoned());
    EXPECT_EQ(load_workspace_blocking(context(vault), std::nullopt),
              std::unexpected(std::string("poisoned lock: another task failed inside")));
}

TEST_F(CacheOperations, AFailedKeyWriteStoresNothing) {
    vault.set_fault(MemoryVault::Operation::write, platform::VaultError::unavailable);
    EXPECT_EQ(save_workspace_blocking(context(vault), document, scope),
              std::unexpected(std::string("Secure workspace storage is unavailable.")));
    EXPECT_FALSE(fs::exists(sealed()));
    vault.clear_faults();
    EXPECT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    EXPECT_EQ(vault.changes(), 1U);
}

TEST_F(CacheOperations, TheKeyIsReadOncePerProcessAndSurvivesAPurge) {
    ASSERT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    vault.set_fault(MemoryVault::Operation::connect, platform::VaultError::unavailable);
    vault.set_fault(MemoryVault::Operation::read, platform::VaultError::unavailable);
    ASSERT_TRUE(purge_workspaces_blocking(window::PathResolver("io.yelt.desktop"), lock));
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_TRUE(save_workspace_blocking(context(vault), document, scope).has_value());
    const auto loaded = load_workspace_blocking(context(vault), scope);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::optional<std::string>(document));
    EXPECT_EQ(vault.changes(), 1U);
}

}  // namespace
}  // namespace yelt::workspace_cache
