// Nothing that the storage operations write to standard error may hold a stored secret, on
// success or on failure.
#include <gtest/gtest.h>

#include "account_storage/account_choice.hpp"
#include "account_storage/account_key.hpp"
#include "account_storage/broker_session_store.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/vault_entries.hpp"
#include "storage_fixture.hpp"
#include "support/stderr_capture.hpp"

namespace yelt::account_storage {
namespace {

using Operation = test_support::MemoryVault::Operation;
using platform::VaultError;

class NoSecretOutputTest : public StorageTest {};

TEST_F(NoSecretOutputTest, StandardErrorNeverShowsAStoredSecret) {
    const std::string microsoft_token = "0.AXYA-microsoft-refresh-token-Zq81nV";
    const std::string cache_key = "cache-key-9f86d081884c7d659a2feaa0c55ad015";
    test_support::StderrCapture capture;

    const BrokerSessionStore store(context);
    ASSERT_TRUE(store.save(token_a));
    ASSERT_TRUE(store.replace(token_a, token_b));
    ASSERT_TRUE(store.load());
    put(account_key(config), microsoft_token);
    put("yelt-workspace-cache-key-v1", cache_key);
    auto lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(lock && choose_account(std::move(*lock), "workforce", key_hex, context, config,
                                       production_namespace));
    lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(lock &&
                read_account_state(std::move(*lock), context, config, production_namespace));

    // The failure paths as well; their answers are covered elsewhere, only their output
    // matters here.
    EXPECT_FALSE(store.replace(token_c, token_a));
    EXPECT_FALSE(store.save(token_b + "!"));
    for (const auto operation :
         {Operation::read, Operation::write, Operation::remove, Operation::connect}) {
        vault.set_fault(operation, VaultError::unavailable);
        (void)store.load();
        (void)store.save(token_a);
        (void)store.remove(token_b, token_a);
        lock = open_session_lock(context, account_session_lock_name);
        ASSERT_TRUE(lock.has_value());
        (void)choose_account(std::move(*lock), "workforce", key_hex, context, config,
                             production_namespace);
        vault.clear_faults();
    }
    vault.put_raw(std::string(account_key(config)) + ".io.yelt.desktop.oidc", account_key(config),
                  {0x61, 0x00, 0x62});
    lock = open_session_lock(context, account_session_lock_name);
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(read_account_state(std::move(*lock), context, config, production_namespace));

    const std::string output = capture.finish();
    for (const auto& secret : {token_a, token_b, token_c, microsoft_token, cache_key}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << "standard error showed a secret";
    }
}

// The capture itself works: what is written to standard error is what it returns.
TEST(StderrCapture, ReturnsWhatWasWrittenToStandardError) {
    test_support::StderrCapture capture;
    std::fputs("through stdio\n", stderr);
    std::cerr << "through iostreams" << std::endl;
    const std::string output = capture.finish();
    EXPECT_NE(output.find("through stdio"), std::string::npos);
    EXPECT_NE(output.find("through iostreams"), std::string::npos);
}

}  // namespace
}  // namespace yelt::account_storage
