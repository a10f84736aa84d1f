// Namespaces, account keys and the entry openers and readers.
#include <gtest/gtest.h>

#include "account_storage/account_key.hpp"
#include "account_storage/credential_namespace.hpp"
#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "storage_fixture.hpp"

namespace yelt::account_storage {
namespace {

using Operation = test_support::MemoryVault::Operation;
using platform::VaultError;

TEST(CredentialNamespace, OnlyTheThreeEditionsHaveOne) {
    // Each namespace is the bundle id with ".oidc" added, but only for these ids; any other id is
    // refused and not given a suffix.
    const std::pair<std::string, std::string> known[] = {
        {"io.yelt.desktop", "io.yelt.desktop.oidc"},
        {"io.yelt.desktop.qualification", "io.yelt.desktop.qualification.oidc"},
        {"io.yelt.desktop.malkor-reviewer", "io.yelt.desktop.malkor-reviewer.oidc"},
    };
    for (const auto& [bundle, space] : known) {
        EXPECT_EQ(credential_namespace(bundle), space);
    }
    // The match is exact: another case, a space at either end, a finished namespace and a shorter
    // prefix all fail.
    const std::string refused[] = {
        "io.yelt.desktop.sandbox",
        "IO.YELT.DESKTOP",
        "io.yelt.desktop ",
        " io.yelt.desktop",
        "io.yelt.desktop.oidc",
        "io.yelt",
        "",
    };
    for (const auto& bundle : refused) {
        EXPECT_EQ(credential_namespace(bundle),
                  std::unexpected(std::string(no_credential_namespace_message)))
            << bundle;
    }
}

TEST(AccountKey, IsTheDigestOfTheThreeTextsJoinedByNul) {
    const NativeOidcConfig config{"https://login.microsoftonline.com/contoso", "client-1",
                                  "User.Read"};
    // Written out in full because saved sessions are found by this key: if the digest changed,
    // existing entries would no longer be found.
    EXPECT_EQ(account_key(config),
              "7ebe3bd5e1af5108030ba85932974340e85fb267755946d7c88a7c911a92e4b1");
    NativeOidcConfig slash = config;
    // The authority is not normalised, so two spellings of one address give two keys.
    slash.authority += "/";
    EXPECT_EQ(account_key(slash),
              "3f967cc29b5d3d11a0512aab4a08e4bb8856ebe5db8c1554ab9bd21ec671bfd8");
    // Three empty texts still leave the two separators between them, so the digest is taken over
    // two NUL bytes and not over empty input.
    EXPECT_EQ(account_key({}), "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7");
    // The separators keep the parts apart: moving a character across a boundary changes the key.
    EXPECT_NE(account_key({"ab", "c", "d"}), account_key({"a", "bc", "d"}));
}

class EntriesTest : public StorageTest {};

TEST_F(EntriesTest, OpenersNameTheirEntriesInTheEditionsNamespace) {
    EXPECT_EQ(open_broker_session_entry(context)->target_name(),
              "yelt-workforce-session-v1.io.yelt.desktop.oidc");
    EXPECT_EQ(open_account_choice_entry(context)->target_name(),
              "yelt-selected-account-v1.io.yelt.desktop.oidc");
    // This opener takes the namespace from its caller, so the entry lands in the qualification
    // namespace although the context belongs to the main edition.
    EXPECT_EQ(
        open_oidc_account_entry(vault, config, "io.yelt.desktop.qualification.oidc")->target_name(),
        account_key(config) + ".io.yelt.desktop.qualification.oidc");
}

TEST_F(EntriesTest, OpenFailuresGiveEachOpenersText) {
    context.bundle_id = "io.yelt.desktop.sandbox";
    EXPECT_EQ(open_broker_session_entry(context).error(), no_credential_namespace_message);
    EXPECT_EQ(open_account_choice_entry(context).error(), no_credential_namespace_message);

    // Restored first, because with the sandbox id the openers would go on reporting the missing
    // namespace and not the connect fault.
    context.bundle_id = "io.yelt.desktop";
    vault.set_fault(Operation::connect, VaultError::unavailable);
    EXPECT_EQ(open_broker_session_entry(context).error(), storage_unavailable_message);
    EXPECT_EQ(open_account_choice_entry(context).error(), storage_unavailable_message);
    // The same fault gets a different text from this opener than from the two above.
    EXPECT_EQ(open_oidc_account_entry(vault, config, production_namespace).error(),
              credential_vault_unavailable_message);
}

TEST_F(EntriesTest, ReadingTellsMissingFromBroken) {
    const auto choice = *open_account_choice_entry(context);
    // A missing entry is a successful read with nothing in it, not an error.
    EXPECT_EQ(read_vault_entry(choice), nothing_loaded());
    put("yelt-selected-account-v1", "abc");
    EXPECT_EQ(read_vault_entry(choice), loaded("abc"));

    // Overwrites the entry with raw bytes that are not readable text. The handle opened earlier
    // sees them and reports an error, so a caller cannot take a broken entry for a missing one.
    vault.put_raw(choice.target_name(), choice.entry_name(), {0x61, 0x00, 0x62, 0x00, 0x63});
    EXPECT_EQ(read_vault_entry(choice).error(), storage_unavailable_message);

    vault.set_fault(Operation::read, VaultError::unavailable);
    EXPECT_EQ(read_vault_entry(choice).error(), storage_unavailable_message);
    // Even a value that is too large for the vault gives the general message.
    EXPECT_EQ(vault_write_error(VaultError::too_large), storage_unavailable_message);
}

}  // namespace
}  // namespace yelt::account_storage
