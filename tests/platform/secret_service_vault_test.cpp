/*
 * Runs the vault against a real Secret Service in a private session. The tests work at two levels:
 * VaultEntry reads and writes text, while the vault's read_blob and write_blob handle the raw
 * bytes beneath it, which lets a test check the encoding or plant damaged data. labels_of goes
 * round both and asks libsecret directly how many items exist. Stored items outlive the fixture,
 * so tests remove what they wrote. The last test needs a different setup, a bus address where
 * nobody answers, and so stands outside the fixture.
 */
#include "platform/secret_service_vault.hpp"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/credential_entry.hpp"
#include "secret_service_prompts.hpp"
#include "support/private_keyring.hpp"
#include "support/stderr_capture.hpp"

namespace yelt::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view ns = "io.yelt.desktop.oidc";

// Refuse to run anywhere but in the private session of with_private_keyring.sh, so that the
// user's own keyring is never touched.
bool in_private_session() {
    // Only the presence of the variable counts, not its value.
    return std::getenv("YELT_PRIVATE_KEYRING") != nullptr;
}

class SecretServiceTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no vault call is made outside
    // the wrapper.
    void SetUp() override { ASSERT_TRUE(in_private_session()) << "run through the wrapper"; }

    // Entries opened here share the fixture's vault. Opening one does not create an item: a read
    // straight after it can still answer not_found.
    VaultEntry entry(std::string_view name, std::string_view space = ns) {
        auto opened = VaultEntry::open(vault, space, name);
        EXPECT_TRUE(opened.has_value());
        return *opened;
    }

    SecretServiceVault vault;
};

// The labels of our items filed under the target name.
std::vector<std::string> labels_of(const std::string& target_name) {
    // Searches by attributes through libsecret and not through the vault, so the count does not
    // depend on the code under test.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    // Made without destroy functions: the table borrows its keys and values, so target_name must
    // outlive the query. The casts are there because the table takes non-const pointers.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("target"), const_cast<char*>(target_name.c_str()));
    // libsecret files the schema's name under this attribute, so items of other schemas with the
    // same target are left out.
    g_hash_table_insert(query, const_cast<char*>("xdg:schema"),
                        const_cast<char*>(SecretServiceVault::schema_name));
    // SECRET_SEARCH_ALL matters: without it the search returns a single match at most, and the
    // checks for one item or three would prove nothing.
    GList* items =
        secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    std::vector<std::string> labels;
    for (GList* node = items; node != nullptr; node = node->next) {
        gchar* label = secret_item_get_label(static_cast<SecretItem*>(node->data));
        labels.emplace_back(label);
        g_free(label);
    }
    // Releases the list and the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(service);
    return labels;
}

TEST_F(SecretServiceTest, StoresTheValueAsUtf16LeAndReadsItBack) {
    const VaultEntry e = entry("yelt-workforce-session-v1");
    ASSERT_TRUE(e.write("abc"));
    // Three characters become six bytes, low byte first: 'a' is 0x0061 and is stored as 0x61,
    // 0x00.
    EXPECT_EQ(vault.read_blob(e.target_name()), (Bytes{0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
    EXPECT_EQ(e.read(), "abc");

    // Covers both widths of UTF-16. The accented letter, U+00E9, takes one unit, and the last
    // character, U+1F511, takes the surrogate pair D83D DD11. The 10 bytes of UTF-8 thus become 7
    // units, or 14 bytes.
    const std::string unicode = "caf\xc3\xa9 \xf0\x9f\x94\x91";
    ASSERT_TRUE(e.write(unicode));
    EXPECT_EQ(e.read(), unicode);
    ASSERT_TRUE(e.remove());
}

TEST_F(SecretServiceTest, MissingEntriesAreToldApartFromFailures) {
    const VaultEntry e = entry("yelt-never-written-v1");
    EXPECT_EQ(e.read(), std::unexpected(VaultError::not_found));
    // Removing what is not there is reported, not treated as success.
    EXPECT_EQ(e.remove(), std::unexpected(VaultError::not_found));

    ASSERT_TRUE(e.write("short-lived"));
    EXPECT_TRUE(e.remove());
    EXPECT_EQ(e.read(), std::unexpected(VaultError::not_found));
    EXPECT_EQ(e.remove(), std::unexpected(VaultError::not_found));
}

TEST_F(SecretServiceTest, WriteReplacesAndOversizedValuesKeepTheOldOne) {
    const VaultEntry e = entry("yelt-selected-account-v1");
    ASSERT_TRUE(e.write("first"));
    ASSERT_TRUE(e.write("second"));
    EXPECT_EQ(e.read(), "second");
    // The limit lies between 1280 and 1281 of these characters. At two bytes each, 2560 bytes are
    // accepted and 2562 refused.
    EXPECT_EQ(e.write(std::string(1281, 'x')), std::unexpected(VaultError::too_large));
    // The refused write must leave the stored value as it was, so the size has to be checked
    // before anything is replaced.
    EXPECT_EQ(e.read(), "second");
    ASSERT_TRUE(e.write(std::string(1280, 'y')));
    EXPECT_EQ(e.read(), std::string(1280, 'y'));
    // Three successful writes and still one item: a write replaces and does not add.
    EXPECT_EQ(labels_of(e.target_name()).size(), 1u);
    ASSERT_TRUE(e.remove());
}

TEST_F(SecretServiceTest, TheTargetNameAloneNamesTheEntry) {
    // "a.b" in namespace "c" and "a" in namespace "b.c" share the target name "a.b.c".
    const VaultEntry dotted = entry("a.b", "c");
    const VaultEntry plain = entry("a", "b.c");
    ASSERT_TRUE(dotted.write("one"));
    ASSERT_TRUE(plain.write("two"));
    // The second write went to the same item although the two entry names differ, so the entry
    // name must not take part in the lookup.
    EXPECT_EQ(dotted.read(), "two");
    EXPECT_EQ(labels_of("a.b.c").size(), 1u);
    ASSERT_TRUE(dotted.remove());
    EXPECT_EQ(plain.read(), std::unexpected(VaultError::not_found));
}

TEST_F(SecretServiceTest, DamagedBlobReadsAsFailure) {
    const VaultEntry e = entry("yelt-damaged-v1");
    // write_blob skips the text encoding. Five bytes cannot be split into 16-bit units, so the
    // last 0x63 has no partner.
    ASSERT_TRUE(
        vault.write_blob({e.target_name(), e.entry_name()}, Bytes{0x61, 0x00, 0x62, 0x00, 0x63}));
    EXPECT_EQ(e.read(), std::unexpected(VaultError::undecodable));
    // Little-endian 0xD800, a high surrogate with no low one after it: the length is even, yet it
    // is not valid UTF-16.
    ASSERT_TRUE(vault.write_blob({e.target_name(), e.entry_name()}, Bytes{0x00, 0xd8}));
    EXPECT_EQ(e.read(), std::unexpected(VaultError::undecodable));
    // Removing does not decode the value, so a damaged entry can still be cleared.
    ASSERT_TRUE(e.remove());
}

TEST_F(SecretServiceTest, OtherNamespacesAreInvisible) {
    ASSERT_TRUE(entry("yelt-selected-account-v1", "io.yelt.desktop.oidc").write("production"));
    const VaultEntry other =
        entry("yelt-selected-account-v1", "io.yelt.desktop.qualification.oidc");
    EXPECT_EQ(other.read(), std::unexpected(VaultError::not_found));
    EXPECT_EQ(other.remove(), std::unexpected(VaultError::not_found));
    // Opened with the default namespace, which is the one written to above. It shows that the
    // failed remove in the other namespace did not touch this item.
    EXPECT_EQ(entry("yelt-selected-account-v1").read(), "production");
    ASSERT_TRUE(entry("yelt-selected-account-v1").remove());
}

TEST_F(SecretServiceTest, TheLabelNamesTheEntryNeverTheValue) {
    const VaultEntry e = entry("yelt-workforce-session-v1");
    const std::string secret = "AbKrHsZdEuUrWoLdQjMyGcUuPp8703207080-_YlEgZ";
    ASSERT_TRUE(e.write(secret));
    const auto labels = labels_of(e.target_name());
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_NE(labels[0].find("yelt-workforce-session-v1"), std::string::npos) << labels[0];
    EXPECT_EQ(labels[0].find(secret), std::string::npos);
    ASSERT_TRUE(e.remove());
}

TEST_F(SecretServiceTest, StandardErrorNeverShowsAStoredSecret) {
    const std::string secret = "ZZ-secret-session-token-for-output-check-1";
    // Starts before the entry is opened, so output from opening it is captured too.
    test_support::StderrCapture capture;
    const VaultEntry e = entry("yelt-workforce-session-v1");
    ASSERT_TRUE(e.write(secret));
    EXPECT_EQ(e.read(), secret);
    // The refused value begins with the secret, so an error message quoting it would be caught.
    EXPECT_FALSE(e.write(secret + std::string(1281, 'x')));
    // Three bytes are an odd length, which brings the decoding failure into the captured output as
    // well.
    ASSERT_TRUE(vault.write_blob({e.target_name(), e.entry_name()}, Bytes{0x5a, 0x00, 0x5a}));
    EXPECT_FALSE(e.read());
    ASSERT_TRUE(e.remove());
    EXPECT_FALSE(e.remove());
    const std::string output = capture.finish();
    EXPECT_EQ(output.find(secret), std::string::npos) << "standard error showed the secret";
}

// The default collection locked through the Secret Service; its unlock prompt cannot be shown
// (no display), as when the member dismisses it. An entry that is there stays there and reads,
// deletes and writes answer unavailable; only an entry that is not there at all is not_found.
TEST_F(SecretServiceTest, ALockedEntryIsUnavailableAndOnlyAnAbsentOneIsMissing) {
    const VaultEntry kept = entry("yelt-workspace-cache-key-v1");
    const VaultEntry absent = entry("yelt-never-written-v1");
    // Has to be written before the lock, since a write to the locked collection answers
    // unavailable.
    ASSERT_TRUE(kept.write("stored-before-the-lock"));
    {
        // The inner block sets how long the collection stays locked; the checks after it need it
        // open again.
        test_support::LockedCollection locked;
        ASSERT_TRUE(locked.locked());
        EXPECT_EQ(vault.read_blob(kept.target_name()), std::unexpected(VaultError::unavailable));
        EXPECT_EQ(kept.read(), std::unexpected(VaultError::unavailable));
        EXPECT_EQ(kept.remove(), std::unexpected(VaultError::unavailable));
        EXPECT_EQ(kept.write("replacement"), std::unexpected(VaultError::unavailable));
        EXPECT_EQ(absent.read(), std::unexpected(VaultError::not_found));
        EXPECT_EQ(absent.remove(), std::unexpected(VaultError::not_found));
    }
    // The old value also shows that neither the refused remove nor the refused write took effect.
    EXPECT_EQ(kept.read(), "stored-before-the-lock");
    EXPECT_EQ(labels_of(kept.target_name()).size(), 1u);
    ASSERT_TRUE(kept.remove());
}

// Reading or deleting a locked entry asks the Secret Service to unlock it, which offers the
// member the desktop's unlock prompt (here it cannot be shown, as when the member dismisses it);
// an entry that is not there at all asks for nothing.
TEST_F(SecretServiceTest, ALockedEntryIsAskedForThroughTheUnlockPrompt) {
    const VaultEntry kept = entry("yelt-workspace-cache-key-v1");
    const VaultEntry absent = entry("yelt-never-written-v1");
    ASSERT_TRUE(kept.write("stored-before-the-lock"));
    struct Case {
        const char* name;
        std::function<bool()> call;  // true when it answered as a locked entry must
        bool prompted;
    };
    const Case cases[] = {
        {"read", [&] { return kept.read() == std::unexpected(VaultError::unavailable); }, true},
        {"delete", [&] { return kept.remove() == std::unexpected(VaultError::unavailable); }, true},
        {"read of an absent entry",
         [&] { return absent.read() == std::unexpected(VaultError::not_found); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Locked anew for each case, and before the watch starts, so the count covers the call
        // under test and not the locking.
        test_support::LockedCollection locked;
        ASSERT_TRUE(locked.locked());
        test_support::SecretServicePromptWatch watch;
        ASSERT_TRUE(watch.watching());
        EXPECT_TRUE(c.call());
        // Without this, a count of zero could just mean that the prompt call has not reached the
        // monitor yet, and the absent case would pass for the wrong reason.
        watch.settle();
        // Compares yes with yes or no with no; how many prompts were shown is left open.
        EXPECT_EQ(watch.prompt_calls() > 0, c.prompted);
    }
    EXPECT_EQ(kept.read(), "stored-before-the-lock");
    ASSERT_TRUE(kept.remove());
}

// Items that another writer filed under one target name with different user names are one entry
// to us: a delete removes every one of them.
TEST_F(SecretServiceTest, ADeleteRemovesEveryItemFiledUnderTheTargetName) {
    // Uses the vault's schema name, so that its searches find these items. The entry with a null
    // name ends the attribute list, and the values after the list fill libsecret's reserved
    // fields.
    static const SecretSchema ours = {
        SecretServiceVault::schema_name,
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    const VaultEntry e = entry("yelt-selected-account-v1");
    for (const char* user : {"first", "second", "third"}) {
        GError* error = nullptr;
        // The attributes follow as name and value pairs closed by a null. Storing with equal
        // attributes would replace the item, so the differing user is what keeps the three apart.
        ASSERT_TRUE(secret_password_store_sync(&ours, SECRET_COLLECTION_DEFAULT, user, "value",
                                               nullptr, &error, "target", e.target_name().c_str(),
                                               "user", user, nullptr));
        ASSERT_EQ(error, nullptr);
    }
    // Makes sure that the starting point is real: with one item, the remove below would show
    // nothing about the others.
    ASSERT_EQ(labels_of(e.target_name()).size(), 3U);
    EXPECT_TRUE(e.remove());
    EXPECT_TRUE(labels_of(e.target_name()).empty());
    EXPECT_EQ(e.read(), std::unexpected(VaultError::not_found));
    EXPECT_EQ(e.remove(), std::unexpected(VaultError::not_found));
}

// Run by the wrapper with a session bus address where nothing listens.
TEST(UnreachableSecretService, OpeningAnEntryFailsAndNothingIsWrittenElsewhere) {
    // Repeated here because this test has no fixture to check it.
    ASSERT_TRUE(in_private_session());
    SecretServiceVault vault;
    EXPECT_EQ(vault.connect(), std::unexpected(VaultError::unavailable));
    const auto opened = VaultEntry::open(vault, ns, "yelt-workforce-session-v1");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), VaultError::unavailable);
    // Goes to the vault without an entry, as none could be opened. The two bytes form a whole
    // 16-bit unit, so the content gives no reason to refuse them.
    EXPECT_EQ(vault.write_blob({"t.n", "t"}, Bytes{1, 0}),
              std::unexpected(VaultError::unavailable));
    EXPECT_EQ(vault.read_blob("t.n"), std::unexpected(VaultError::unavailable));
}

}  // namespace
}  // namespace yelt::platform
