/*
 * Exercises the store that keeps one broker session token in a vault entry. Loading returns the
 * stored text as it is, saving overwrites it, and replacing or removing changes it only when it is
 * a token the caller named. The two tables seed a value, make one call and compare the result with
 * what is left; the replace table also counts vault changes. The other store tests share the
 * fixture's vault and store, while each table row has a vault of its own. Vault faults last until
 * they are cleared, so the order of those calls matters.
 */
#include "account_storage/broker_session_store.hpp"

#include <gtest/gtest.h>

#include "account_storage/storage_messages.hpp"
#include "storage_fixture.hpp"

namespace yelt::account_storage {
namespace {

using Operation = test_support::MemoryVault::Operation;
using platform::VaultError;

const std::string unavailable(storage_unavailable_message);
const std::string changed(account_session_changed_message);
const std::string invalid(invalid_account_session_message);
constexpr std::string_view entry_name = "yelt-workforce-session-v1";

class BrokerSessionStoreTest : public StorageTest {
  protected:
    // Built from the context that StorageTest provides; a base class is constructed before the
    // members of a derived one, so the context is ready here.
    BrokerSessionStore store{context};
};

TEST(BrokerSessionToken, IsExactly43UrlSafeCharacters) {
    EXPECT_TRUE(is_broker_session_token(token_a));
    EXPECT_TRUE(is_broker_session_token(std::string(43, '_')));
    // Lengths 42 and 44 sit on either side of the limit. The rest are 43 bytes long and fail on
    // their last characters: =, + and / belong to ordinary Base64 but not to the URL-safe
    // alphabet, and the last text reaches 43 only because its final letter takes two bytes.
    const std::string refused[] = {
        "",
        std::string(42, 'a'),
        std::string(44, 'a'),
        std::string(42, 'a') + "=",
        std::string(42, 'a') + "+",
        std::string(42, 'a') + "/",
        std::string(42, 'a') + " ",
        std::string(41, 'a') + "\xc3\xa9",
    };
    for (const auto& token : refused) {
        EXPECT_FALSE(is_broker_session_token(token)) << token;
    }
}

TEST_F(BrokerSessionStoreTest, LoadReturnsWhateverIsStored) {
    EXPECT_EQ(store.load(), nothing_loaded());
    put("yelt-workforce-session-v1", "not a token at all");
    // Loading does not apply the token check; that check guards only what is written.
    EXPECT_EQ(store.load(), loaded("not a token at all"));
}

TEST_F(BrokerSessionStoreTest, SaveRefusesMalformedTokensBeforeTouchingAnything) {
    EXPECT_EQ(store.save(token_a + "x"), std::unexpected(invalid));
    EXPECT_EQ(store.replace(token_a, "short"), std::unexpected(invalid));
    // The expected token must be well formed too, not only the replacement.
    EXPECT_EQ(store.replace("short", token_a), std::unexpected(invalid));
    // Opening the lock file would have created this directory, so its absence shows that the
    // tokens are checked before any lock is taken.
    EXPECT_FALSE(std::filesystem::exists(context.data_dir));
    EXPECT_EQ(vault.changes(), 0u);
}

TEST_F(BrokerSessionStoreTest, SaveOverwritesAnyStoredValue) {
    put(entry_name, "old value");
    EXPECT_TRUE(store.save(token_a));
    EXPECT_EQ(stored(entry_name), token_a);
    EXPECT_TRUE(store.save(token_b));
    EXPECT_EQ(stored(entry_name), token_b);
}

// One row: the value stored before the call, the result, the value stored afterwards, and how many
// vault changes the call itself may make.
struct ReplaceCase {
    const char* what;
    std::optional<std::string> before;
    std::expected<bool, std::string> result;
    std::optional<std::string> after;
    std::size_t writes;
};

TEST_F(BrokerSessionStoreTest, ReplaceSwapsOnlyTheExpectedToken) {
    // replace(token_a expected, token_b replacement)
    const ReplaceCase cases[] = {
        {"nothing stored", std::nullopt, std::unexpected(changed), std::nullopt, 0},
        {"expected stored", token_a, true, token_b, 1},
        {"replacement already stored", token_b, true, token_b, 0},
        {"another token stored", token_c, std::unexpected(changed), token_c, 0},
    };
    for (const auto& c : cases) {
        // A new vault keeps one row's entry from reaching the next. The data directory, and so the
        // lock file, is still shared, which works because each call gives up the lock before it
        // returns.
        test_support::MemoryVault fresh;
        const StorageContext ctx{context.bundle_id, context.data_dir, fresh};
        if (c.before) {
            ASSERT_TRUE(platform::VaultEntry::open(fresh, production_namespace, entry_name)
                            ->write(*c.before));
        }
        // The seeding write above counts as a change too, so the starting figure has to be taken
        // after it.
        const std::size_t before_changes = fresh.changes();
        EXPECT_EQ(BrokerSessionStore(ctx).replace(token_a, token_b), c.result) << c.what;
        const auto after =
            platform::VaultEntry::open(fresh, production_namespace, entry_name)->read();
        EXPECT_EQ(after ? std::optional(*after) : std::nullopt, c.after) << c.what;
        EXPECT_EQ(fresh.changes() - before_changes, c.writes) << c.what;
    }
}

TEST_F(BrokerSessionStoreTest, ReplaceTwiceWithTheSamePairWritesOnce) {
    put(entry_name, token_a);
    const std::size_t before = vault.changes();
    EXPECT_EQ(store.replace(token_a, token_b), true);
    EXPECT_EQ(store.replace(token_a, token_b), true);
    // The first call swaps a for b and the second finds b already stored, so two calls make one
    // change.
    EXPECT_EQ(vault.changes() - before, 1u);
}

// second is an optional further token that may also be deleted. A false result is no error: it
// says that a token other than the named ones is stored and was kept.
struct RemoveCase {
    const char* what;
    std::optional<std::string> before;
    std::optional<std::string> second;
    bool result;
    bool remains;
};

TEST_F(BrokerSessionStoreTest, RemoveDeletesOnlyAnExpectedToken) {
    // remove(token_a expected, second)
    const RemoveCase cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, true, false},
        {"expected stored", token_a, std::nullopt, true, false},
        {"second stored", token_b, token_b, true, false},
        {"newer token stored", token_c, std::nullopt, false, true},
        {"newer token, other second", token_c, token_b, false, true},
    };
    for (const auto& c : cases) {
        test_support::MemoryVault fresh;
        const StorageContext ctx{context.bundle_id, context.data_dir, fresh};
        const auto e = *platform::VaultEntry::open(fresh, production_namespace, entry_name);
        if (c.before) {
            ASSERT_TRUE(e.write(*c.before));
        }
        const auto second = c.second ? std::optional<std::string_view>(*c.second) : std::nullopt;
        EXPECT_EQ(BrokerSessionStore(ctx).remove(token_a, second), c.result) << c.what;
        EXPECT_EQ(e.read().has_value(), c.remains) << c.what;
    }
}

TEST_F(BrokerSessionStoreTest, VaultFailuresBecomeUnavailable) {
    put(entry_name, token_a);
    vault.set_fault(Operation::read, VaultError::unavailable);
    EXPECT_EQ(store.load(), std::unexpected(unavailable));
    // Replace and remove must read the stored token before they can decide, so a failed read stops
    // them as well.
    EXPECT_EQ(store.replace(token_a, token_b), std::unexpected(unavailable));
    EXPECT_EQ(store.remove(token_a), std::unexpected(unavailable));
    vault.clear_faults();

    vault.set_fault(Operation::write, VaultError::unavailable);
    EXPECT_EQ(store.save(token_b), std::unexpected(unavailable));
    // token_a is still stored and expected, so the comparison passes and the call gets as far as
    // the failing write.
    EXPECT_EQ(store.replace(token_a, token_b), std::unexpected(unavailable));
    vault.set_fault(Operation::remove, VaultError::unavailable);
    EXPECT_EQ(store.remove(token_a), std::unexpected(unavailable));
    vault.clear_faults();
    // None of the failed calls has altered the entry.
    EXPECT_EQ(stored(entry_name), token_a);

    vault.set_fault(Operation::connect, VaultError::unavailable);
    EXPECT_EQ(store.load(), std::unexpected(unavailable));
    vault.clear_faults();

    // Load accepts any text, but these raw bytes cannot be read as text and give an error, not a
    // shortened value.
    vault.put_raw(entry("yelt-workforce-session-v1").target_name(), "yelt-workforce-session-v1",
                  {0x61, 0x00, 0x62});
    EXPECT_EQ(store.load(), std::unexpected(unavailable));
}

TEST_F(BrokerSessionStoreTest, AnEditionWithoutNamespaceGetsItsText) {
    context.bundle_id = "io.yelt.desktop.sandbox";
    const BrokerSessionStore sandbox(context);
    EXPECT_EQ(sandbox.load(), std::unexpected(std::string(no_credential_namespace_message)));
    // The token is well formed, so the call passes the token check and fails on the missing
    // namespace.
    EXPECT_EQ(sandbox.save(token_a), std::unexpected(std::string(no_credential_namespace_message)));
}

}  // namespace
}  // namespace yelt::account_storage
