/*
 * Runs the credential entry against an in-memory vault, so that both the text it hands back and
 * the exact bytes it files can be checked. A test opens an entry through the fixture, writes or
 * reads through it, then looks behind it with vault.raw() or plants bytes with put_raw(). Between
 * them the tests fix the stored form (UTF-16LE), the size limit, the names that open refuses, and
 * which error each failure gives. Faults set on the vault stand for a store that cannot be
 * reached.
 */
#include "platform/credential_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_vault.hpp"

namespace yelt::platform {
namespace {

using test_support::MemoryVault;
using Bytes = std::vector<std::uint8_t>;
using Operation = MemoryVault::Operation;

// Success gives nullopt, which equals no VaultError, so a name wrongly accepted fails the
// comparison in the test.
std::optional<VaultError> open_error(CredentialVault& vault, std::string_view space,
                                     std::string_view name) {
    const auto opened = VaultEntry::open(vault, space, name);
    return opened ? std::nullopt : std::optional(opened.error());
}

constexpr std::string_view ns = "io.yelt.desktop.oidc";

class VaultEntryTest : public ::testing::Test {
  protected:
    // The name comes first here and the namespace second, the reverse of VaultEntry::open, so that
    // a test can give a name alone.
    VaultEntry entry(std::string_view name = "yelt-test-entry-v1", std::string_view space = ns) {
        auto opened = VaultEntry::open(vault, space, name);
        EXPECT_TRUE(opened.has_value());
        return *opened;
    }

    // GoogleTest builds a new fixture for each test; the exact counts expected of changes() and
    // size() rely on that.
    MemoryVault vault;
};

TEST_F(VaultEntryTest, FilesTheValueAsUtf16LeUnderTargetAndUserName) {
    const VaultEntry abc = entry("yelt-workforce-session-v1");
    EXPECT_EQ(abc.target_name(), "yelt-workforce-session-v1.io.yelt.desktop.oidc");
    ASSERT_TRUE(abc.write("abc"));
    const auto stored = vault.raw("yelt-workforce-session-v1.io.yelt.desktop.oidc");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->user_name, "yelt-workforce-session-v1");
    EXPECT_EQ(stored->blob, (Bytes{0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
    EXPECT_EQ(abc.read(), "abc");
}

TEST_F(VaultEntryTest, RoundTripsTextOutsideAsciiIncludingSurrogatePairs) {
    const VaultEntry e = entry();
    const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91";  // café € key emoji
    ASSERT_TRUE(e.write(text));
    // The key emoji is U+1F511. Less 0x10000 that leaves 0xF511, whose upper ten bits give 0xD83D
    // and lower ten 0xDD11, filed low byte first as 3d d8 11 dd.
    EXPECT_EQ(vault.raw(e.target_name())->blob,
              (Bytes{'c', 0, 'a', 0, 'f', 0, 0xe9, 0, ' ', 0, 0xac, 0x20, ' ', 0, 0x3d, 0xd8, 0x11,
                     0xdd}));
    EXPECT_EQ(e.read(), text);
    // An empty value is still an entry: it reads back as "" and not as not_found.
    ASSERT_TRUE(e.write(""));
    EXPECT_EQ(e.read(), "");
}

TEST_F(VaultEntryTest, DamagedBlobsReadAsFailuresNotAsMissing) {
    const VaultEntry e = entry();
    const Bytes damaged[] = {
        {0x61, 0x00, 0x62, 0x00, 0x63},  // odd length
        {0x00, 0xd8},                    // high surrogate at the end
        {0x00, 0xd8, 0x61, 0x00},        // high surrogate before a plain unit
        {0x00, 0xdc, 0x61, 0x00},        // low surrogate first
        {0x00, 0xd8, 0x00, 0xd8},        // two high surrogates
    };
    for (const auto& blob : damaged) {
        // Planted past write(), which would never produce such bytes from valid text. Units are
        // low byte first, so 00 d8 is the high surrogate 0xD800 and 00 dc the low one 0xDC00.
        vault.put_raw(e.target_name(), e.entry_name(), blob);
        EXPECT_EQ(e.read(), std::unexpected(VaultError::undecodable)) << blob.size() << " bytes";
    }
}

TEST_F(VaultEntryTest, MissingEntryIsToldApartOnReadAndDelete) {
    const VaultEntry e = entry();
    EXPECT_EQ(e.read(), std::unexpected(VaultError::not_found));
    EXPECT_EQ(e.remove(), std::unexpected(VaultError::not_found));
    ASSERT_TRUE(e.write("value"));
    EXPECT_TRUE(e.remove());
    EXPECT_EQ(e.read(), std::unexpected(VaultError::not_found));
}

TEST_F(VaultEntryTest, ValueLimitIs1280CodeUnitsAndARefusedWriteKeepsTheOldValue) {
    const VaultEntry e = entry();
    ASSERT_TRUE(e.write("old"));
    EXPECT_EQ(e.write(std::string(1281, 'x')), std::unexpected(VaultError::too_large));
    // 639 pairs plus 3 units is 1,281 code units from only 642 code points.
    std::string pairs;
    for (int i = 0; i < 639; ++i) {
        pairs += "\xf0\x9f\x94\x91";
    }
    // 639 × 2 + 3 = 1,281 units, one too many, though the UTF-8 text is only 639 × 4 + 3 = 2,559
    // bytes. Counting code points or UTF-8 bytes against the 2,560-byte blob limit would let it
    // through.
    EXPECT_EQ(e.write(pairs + "abc"), std::unexpected(VaultError::too_large));
    EXPECT_EQ(e.read(), "old");
    // Only the write of "old" counts as a change; neither refused write reached the stored value.
    EXPECT_EQ(vault.changes(), 1u);

    ASSERT_TRUE(e.write(std::string(1280, 'y')));
    EXPECT_EQ(vault.raw(e.target_name())->blob.size(), max_vault_blob_bytes);
    EXPECT_EQ(e.read(), std::string(1280, 'y'));
}

TEST_F(VaultEntryTest, TextThatIsNotUtf8IsRefusedBeforeWriting) {
    const VaultEntry e = entry();
    // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an overlong "/", the
    // surrogate U+D800, and U+110000, just past the last code point.
    const std::string invalid[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const auto& text : invalid) {
        EXPECT_EQ(e.write(text), std::unexpected(VaultError::undecodable));
    }
    EXPECT_EQ(vault.size(), 0u);
}

TEST_F(VaultEntryTest, AnotherNamespaceDoesNotSeeTheEntry) {
    ASSERT_TRUE(entry("yelt-selected-account-v1", "io.yelt.desktop.oidc").write("mine"));
    const VaultEntry other =
        entry("yelt-selected-account-v1", "io.yelt.desktop.qualification.oidc");
    EXPECT_EQ(other.read(), std::unexpected(VaultError::not_found));
    EXPECT_EQ(other.remove(), std::unexpected(VaultError::not_found));
    // Opened afresh with the default namespace, which is the one "mine" was written under; the
    // other namespace's remove() left it alone.
    EXPECT_EQ(entry("yelt-selected-account-v1").read(), "mine");
}

TEST_F(VaultEntryTest, OpenRefusesUnusableNamesAndAnUnreachableStore) {
    // Each pair is name, then namespace. The explicit length 6 keeps the NUL inside the string,
    // where the literal alone would end at it.
    const std::pair<std::string, std::string> refused[] = {
        {"", "io.yelt.desktop.oidc"},
        {"entry", ""},
        {"entry\nname", "io.yelt.desktop.oidc"},
        {std::string("entry\0", 6), "io.yelt.desktop.oidc"},
        {"entry\xff", "io.yelt.desktop.oidc"},
        {std::string(514, 'e'), "io.yelt.desktop.oidc"},
    };
    for (const auto& [name, space] : refused) {
        EXPECT_EQ(open_error(vault, space, name), VaultError::invalid_name) << name;
    }
    // 513 characters is the longest name accepted; 514 is refused above.
    EXPECT_TRUE(VaultEntry::open(vault, ns, std::string(513, 'e')));

    vault.set_fault(Operation::connect, VaultError::unavailable);
    EXPECT_EQ(open_error(vault, ns, "entry"), VaultError::unavailable);
}

TEST_F(VaultEntryTest, StoreFaultsReachTheCaller) {
    // Opened before the faults are set, so the errors below come from the operations themselves
    // and not from open().
    const VaultEntry e = entry();
    ASSERT_TRUE(e.write("kept"));
    for (const auto operation : {Operation::read, Operation::write, Operation::remove}) {
        vault.set_fault(operation, VaultError::unavailable);
    }
    EXPECT_EQ(e.read(), std::unexpected(VaultError::unavailable));
    EXPECT_EQ(e.write("new"), std::unexpected(VaultError::unavailable));
    EXPECT_EQ(e.remove(), std::unexpected(VaultError::unavailable));
    vault.clear_faults();
    // "kept" shows that neither the failed write nor the failed remove touched the value.
    EXPECT_EQ(e.read(), "kept");
}

}  // namespace
}  // namespace yelt::platform
