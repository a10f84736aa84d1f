#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "account_storage/storage_context.hpp"
#include "platform/credential_entry.hpp"
#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"

namespace yelt::account_storage {

inline constexpr std::string_view production_namespace = "io.yelt.desktop.oidc";

// Two well-formed broker tokens and a well-formed account key.
inline const std::string token_a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-";
inline const std::string token_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb_";
inline const std::string token_c = "0123456789012345678901234567890123456789012";
inline const std::string key_hex = std::string(32, 'a') + std::string(32, '7');

// Results of reading a stored text, for comparisons.
using Loaded = std::expected<std::optional<std::string>, std::string>;
inline Loaded loaded(std::string text) {
    return std::optional(std::move(text));
}
inline Loaded nothing_loaded() {
    return std::optional<std::string>();
}

// A test's vault, whose production namespace it reads and writes straight, past every guard.
class VaultEntriesTest : public ::testing::Test {
  protected:
    virtual platform::CredentialVault& test_vault() = 0;

    platform::VaultEntry entry(std::string_view name) {
        return *platform::VaultEntry::open(test_vault(), production_namespace, name);
    }
    void put(std::string_view name, std::string_view value) {
        ASSERT_TRUE(entry(name).write(value));
    }
    std::optional<std::string> stored(std::string_view name) {
        auto value = entry(name).read();
        return value ? std::optional(*value) : std::nullopt;
    }
};

// A production edition over an in-memory vault, with its data directory in a fresh temporary
// directory that does not exist yet.
class StorageTest : public VaultEntriesTest {
  protected:
    test_support::TempDir temp;
    test_support::MemoryVault vault;
    StorageContext context{"io.yelt.desktop", temp.path() / "data" / "io.yelt.desktop", vault};
    NativeOidcConfig config{"https://login.microsoftonline.com/contoso", "client-1", "User.Read"};

    platform::CredentialVault& test_vault() override { return vault; }
};

}  // namespace yelt::account_storage
