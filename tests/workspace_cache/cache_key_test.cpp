/*
 * Checks how the workspace cache key is created, stored in the vault, read back and refused. Tests
 * go through key(), which passes the same vault and the same cached copy on each call, so what one
 * call leaves behind shapes the next. Tests that need the vault to be read again must have cached
 * empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"
#include "common/utf16le.hpp"
#include "platform/credential_entry.hpp"
#include "support/memory_vault.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/cache_messages.hpp"

namespace yelt::workspace_cache {
namespace {

using test_support::MemoryVault;

constexpr std::string_view production = "io.yelt.desktop";
// The entry name holds the edition between a fixed prefix and suffix, which is what keeps editions
// apart.
const std::string target = "yelt-workspace-cache-key-v1.io.yelt.desktop.oidc";

class CacheKeyTest : public ::testing::Test {
  protected:
    std::expected<CacheKey, std::string> key() {
        return workspace_cache_key(CacheKeySource{production, vault}, cached);
    }
    void store(std::string_view text) {
        // The vault holds text as UTF-16LE, so the argument must be valid UTF-8 for the
        // dereference to hold.
        vault.put_raw(target, "yelt-workspace-cache-key-v1", *utf8_to_utf16le(text));
    }
    std::string stored() {
        auto item = vault.raw(target);
        return item ? *utf16le_to_utf8(item->blob) : std::string("<none>");
    }

    MemoryVault vault;
    std::optional<CacheKey> cached;
};

TEST_F(CacheKeyTest, CreatesOneKeyAndStoresItAs43UrlSafeCharacters) {
    auto made = key();
    ASSERT_TRUE(made.has_value()) << made.error();
    const auto item = vault.raw(target);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->user_name, "yelt-workspace-cache-key-v1");
    const std::string text = stored();
    // A key of 32 bytes is 256 bits; at 6 bits a character that takes 43 characters without
    // padding.
    EXPECT_EQ(text.size(), 43U);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(decode_cache_key(text), *made);
    EXPECT_EQ(cached, *made);

    // Later calls use the cached copy: a broken vault is not asked again.
    vault.set_fault(MemoryVault::Operation::read, platform::VaultError::unavailable);
    // With both connecting and reading broken, a call that went to the vault would fail.
    vault.set_fault(MemoryVault::Operation::connect, platform::VaultError::unavailable);
    EXPECT_EQ(key(), made);
    EXPECT_EQ(vault.changes(), 1U);
}

TEST_F(CacheKeyTest, ReadsAStoredKeyWithWhiteSpaceAroundIt) {
    CacheKey expected{};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The values run from 0xF0 to 0xFF and wrap to 0x00 up to 0x0F. The bytes FF 00 01 encode
        // as "_wAB", so the text includes a character that only the URL-safe alphabet has.
        expected[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    const std::string encoded = base64url_encode(expected);
    // The last form uses U+00A0 and U+3000, so trimming has to know more than ASCII white space.
    for (const std::string& text : {encoded, encoded + "\n", encoded + "\r\n", "  " + encoded + " ",
                                    "\t" + encoded, "\xC2\xA0" + encoded + "\xE3\x80\x80"}) {
        // Without this the second round would return the cached key and never read the new text.
        cached.reset();
        store(text);
        EXPECT_EQ(key(), expected) << text;
    }
    // Reading a padded entry does not write the trimmed form back.
    EXPECT_EQ(vault.changes(), 0U);
}

TEST_F(CacheKeyTest, RefusesBadStoredFormsOnEveryCallAndNeverRepairsThem) {
    const CacheKey bytes{};
    const std::string good = base64url_encode(bytes);  // "AAAA...A", 43 characters
    std::vector<std::uint8_t> short_key(31, 0xFB);
    std::vector<std::uint8_t> long_key(33, 0xFB);
    const std::string standard_alphabet = "+/" + good.substr(2);
    // 43 characters carry 258 bits, two more than the key. "A" leaves those two at zero and "B"
    // sets the last one, so a lenient decoder would accept a second spelling of the same key.
    const std::string unused_bits_set = good.substr(0, 42) + "B";
    for (const std::string& bad :
         {good + "=", standard_alphabet, base64url_encode(short_key), base64url_encode(long_key),
          unused_bits_set, std::string(""), std::string("not a key"),
          good.substr(0, 20) + " " + good.substr(20)}) {
        store(bad);
        // The second call shows that the first neither cached a key nor replaced the entry.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(key(), std::unexpected(std::string(invalid_key_message))) << bad;
        }
        EXPECT_EQ(stored(), bad);
        EXPECT_FALSE(cached.has_value());
    }
    EXPECT_EQ(vault.changes(), 0U);
}

TEST_F(CacheKeyTest, VaultFailuresAreReportedAndLeaveNothingCached) {
    struct Case {
        MemoryVault::Operation operation;
        bool entry_present;
        std::string_view text;
    };
    const Case cases[] = {
        {MemoryVault::Operation::connect, false, storage_unavailable_message},
        {MemoryVault::Operation::read, false, storage_unavailable_message},
        {MemoryVault::Operation::write, false, storage_unavailable_message},
    };
    // In the write case a key has already been made when storing fails; it must not be cached, or
    // data could be encrypted with a key that is lost on exit.
    for (const auto& c : cases) {
        vault.set_fault(c.operation, platform::VaultError::unavailable);
        EXPECT_EQ(key(), std::unexpected(std::string(c.text)));
        EXPECT_FALSE(cached.has_value());
        EXPECT_EQ(vault.size(), 0U);
        vault.clear_faults();
    }
    // An undecodable blob is a read failure, not a missing entry: nothing is written over it.
    vault.put_raw(target, "yelt-workspace-cache-key-v1", {0x41, 0x00, 0x42});
    // Three bytes cannot be whole UTF-16 units, and the blob must keep its size after the failed
    // call.
    EXPECT_EQ(key(), std::unexpected(std::string(storage_unavailable_message)));
    EXPECT_EQ(vault.raw(target)->blob.size(), 3U);
    // Once the vault works again the next call tries it again.
    vault.clear_faults();
    // The undecodable entry has to go first, since it would fail again even in a working vault.
    ASSERT_TRUE(vault.delete_blob(target).has_value());
    EXPECT_TRUE(key().has_value());
}

TEST_F(CacheKeyTest, EditionsWithoutANamespaceHaveNoKey) {
    // The edition must match exactly: neither an added suffix nor a change of case is accepted,
    // and the refusal leaves the vault empty.
    for (std::string_view edition : {"io.yelt.desktop.sandbox", "IO.YELT.DESKTOP"}) {
        EXPECT_EQ(
            workspace_cache_key(CacheKeySource{edition, vault}, cached),
            std::unexpected(std::string("This Yelt bundle has no approved credential namespace.")));
    }
    EXPECT_EQ(vault.size(), 0U);
}

TEST_F(CacheKeyTest, EachEditionHasItsOwnEntry) {
    ASSERT_TRUE(key().has_value());
    // A separate cache is needed because a filled one is returned without asking the vault, which
    // would hide the second entry.
    std::optional<CacheKey> other_cache;
    ASSERT_TRUE(
        workspace_cache_key(CacheKeySource{"io.yelt.desktop.qualification", vault}, other_cache)
            .has_value());
    EXPECT_TRUE(vault.raw("yelt-workspace-cache-key-v1.io.yelt.desktop.qualification.oidc"));
    EXPECT_NE(cached, other_cache);
}

}  // namespace
}  // namespace yelt::workspace_cache
