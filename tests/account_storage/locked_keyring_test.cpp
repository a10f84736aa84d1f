// The sign-in storage over the session's Secret Service, run by
// tests/platform/with_private_keyring.sh, with the keyring locked and its unlock prompt refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "account_storage/account_choice.hpp"
#include "account_storage/account_key.hpp"
#include "account_storage/broker_session_store.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "platform/credential_entry.hpp"
#include "platform/secret_service_vault.hpp"
#include "storage_fixture.hpp"
#include "support/private_keyring.hpp"

namespace yelt::account_storage {
namespace {

const std::string unavailable(storage_unavailable_message);
const std::string choice = R"({"provider":"workforce","accountKey":")" + key_hex + R"("})";
const std::string microsoft_token = "refresh-token-of-the-work-account";

class LockedKeyring : public VaultEntriesTest {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("YELT_PRIVATE_KEYRING"), nullptr) << "run through the wrapper";
        put(broker_session_entry_name, token_a);
        put(account_choice_entry_name, choice);
        put(account_key(config), microsoft_token);
    }
    void TearDown() override {
        for (const auto& name : {std::string(broker_session_entry_name),
                                 std::string(account_choice_entry_name), account_key(config)}) {
            (void)entry(name).remove();
        }
    }

    platform::CredentialVault& test_vault() override { return vault; }

    std::expected<WorkforceAccountState, std::string> state() {
        auto lock = open_session_lock(context, account_session_lock_name);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        return read_account_state(std::move(*lock), context, config, production_namespace);
    }
    std::expected<void, std::string> choose(std::optional<std::string_view> kind) {
        auto lock = open_session_lock(context, account_session_lock_name);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        return choose_account(std::move(*lock), kind, key_hex, context, config,
                              production_namespace);
    }

    test_support::TempDir temp;
    platform::SecretServiceVault vault;
    StorageContext context{"io.yelt.desktop", temp.path() / "data" / "io.yelt.desktop", vault};
    NativeOidcConfig config{"https://login.microsoftonline.com/contoso", "client-1", "User.Read"};
};

// Every read, replace and delete of a locked entry answers the storage text, never as if the
// entry were missing (nothing saved, "changed", "no longer saved", or a delete that succeeded
// without deleting), and every entry is as it was once the keyring is unlocked.
TEST_F(LockedKeyring, EveryOperationIsUnavailableAndNothingChanges) {
    const BrokerSessionStore store(context);
    {
        test_support::LockedCollection locked;
        ASSERT_TRUE(locked.locked());
        EXPECT_EQ(store.load(), std::unexpected(unavailable));
        EXPECT_EQ(store.replace(token_a, token_b), std::unexpected(unavailable));
        EXPECT_EQ(store.remove(token_a, std::nullopt), std::unexpected(unavailable));
        EXPECT_EQ(state(), std::unexpected(unavailable));
        EXPECT_EQ(choose(microsoft_account_kind), std::unexpected(unavailable));
        EXPECT_EQ(choose(std::nullopt), std::unexpected(unavailable));
    }
    EXPECT_EQ(stored(broker_session_entry_name), token_a);
    EXPECT_EQ(stored(account_choice_entry_name), choice);
    EXPECT_EQ(stored(account_key(config)), microsoft_token);
    EXPECT_EQ(store.load(), loaded(token_a));
    EXPECT_EQ(state(), (WorkforceAccountState{"workforce", {"workforce", "microsoft"}, key_hex}));
}

}  // namespace
}  // namespace yelt::account_storage
