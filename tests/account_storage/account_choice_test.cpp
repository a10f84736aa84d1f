/*
 * Checks the account choice from its smallest parts up to whole operations: the form of a key, the
 * stored JSON record, the default account, the written state, and then reading and choosing with
 * entries in the fixture's vault. The first tests pass plain values. The fixture tests seed vault
 * entries, run an operation through state() or choose(), and compare both the result and the entry
 * left behind. Each of those helpers opens a new lock handle and gives it away, so one test can
 * run several operations in a row. A vault fault stays set until clear_faults(), so the order of
 * those calls matters.
 */
#include "account_storage/account_choice.hpp"

#include <gtest/gtest.h>

#include "account_storage/account_key.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "storage_fixture.hpp"

namespace yelt::account_storage {
namespace {

using Operation = test_support::MemoryVault::Operation;
using platform::VaultError;
using Kinds = std::vector<std::string>;

// Held as std::string so that std::unexpected(unreadable) has the same error type as the results
// it is compared with.
const std::string unreadable(account_choice_unreadable_message);
const std::string unavailable(storage_unavailable_message);

// Joins the texts without escaping or checking them, so a test can also build records that must be
// refused: an empty key gives {"provider":"workforce","accountKey":""}. Where a test looks at what
// was stored, the result doubles as the exact expected text.
std::string choice_text(std::string_view provider, std::string_view key) {
    return R"({"provider":")" + std::string(provider) + R"(","accountKey":")" + std::string(key) +
           R"("})";
}

TEST(RequireHex64, AcceptsOnly64LowercaseHexDigits) {
    EXPECT_EQ(require_hex64(key_hex), key_hex);
    EXPECT_EQ(require_hex64(std::string(64, '0')), std::string(64, '0'));
    // Lengths 63 and 65 sit on either side of the limit. The last four texts are 64 bytes long
    // with one wrong byte at the very end, so a check that stopped early or looked only at the
    // length would accept them.
    const std::optional<std::string> refused[] = {
        std::nullopt,
        "",
        std::string(63, 'a'),
        std::string(65, 'a'),
        std::string(63, 'a') + "A",
        std::string(63, 'a') + "g",
        std::string(63, 'a') + " ",
        std::string(63, 'a') + "\xc3",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(require_hex64(text), std::nullopt) << text.value_or("(none)");
    }
}

TEST(AccountChoiceRecord, IsWrittenCompactlyProviderFirst) {
    // The next test shows that reading takes the members in either order, so only this comparison
    // of the exact text would notice a change in what is written.
    EXPECT_EQ(encode_account_choice({"microsoft", key_hex}), choice_text("microsoft", key_hex));
    const auto decoded = decode_account_choice(choice_text("microsoft", key_hex));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->provider, "microsoft");
    EXPECT_EQ(decoded->account_key, key_hex);
}

TEST(AccountChoiceRecord, ReadingAcceptsOrderWhiteSpaceAndAnyProviderText) {
    const std::string k = key_hex;
    // The second text uses all four characters that JSON counts as white space: space, tab,
    // carriage return and line feed. The third decodes although no such kind exists; the kind is
    // judged later, when the default account is selected.
    const std::pair<std::string, std::string> readable[] = {
        {R"({"accountKey":")" + k + R"(","provider":"workforce"})", "workforce"},
        {" {\n\t\"provider\" : \"microsoft\" ,\r\n \"accountKey\":\"" + k + "\"} \t\r\n",
         "microsoft"},
        {choice_text("someone-else", k), "someone-else"},
    };
    for (const auto& [text, provider] : readable) {
        const auto decoded = decode_account_choice(text);
        ASSERT_TRUE(decoded.has_value()) << text;
        EXPECT_EQ(decoded->provider, provider);
    }
}

TEST(AccountChoiceRecord, AnythingElseIsUnreadable) {
    const std::string k = key_hex;
    // Besides wrong types and cut-off text, the list holds a member too few, one too many and one
    // given twice. The repeated members carry equal values, so it is the repetition itself that is
    // refused. A vertical tab after the object is refused because JSON does not count it as white
    // space.
    const std::string refused[] = {
        "",
        "null",
        "[]",
        R"("workforce")",
        R"({"provider":"workforce"})",
        R"({"accountKey":")" + k + R"("})",
        R"({"provider":"workforce","accountKey":")" + k + R"(","extra":1})",
        R"({"provider":"workforce","provider":"workforce","accountKey":")" + k + R"("})",
        R"({"provider":"workforce","accountKey":")" + k + R"(","accountKey":")" + k + R"("})",
        choice_text("workforce", std::string(63, 'a') + "A"),
        choice_text("workforce", std::string(63, 'a')),
        choice_text("workforce", k) + "x",
        choice_text("workforce", k) + "{}",
        choice_text("workforce", k) + "\v",
        R"({"provider":1,"accountKey":")" + k + R"("})",
        R"({"provider":"workforce","accountKey":null})",
        R"({"provider":"workforce","accountKey":")" + k + "\"",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(decode_account_choice(text), std::unexpected(unreadable)) << text;
    }
}

// One row: the stored provider text, whether a broker session ("workforce") and a Microsoft
// session are saved, and the outcome. An outcome that holds an empty optional means that nothing
// is selected, which is not an error.
struct SelectCase {
    std::optional<std::string> stored;
    bool broker;
    bool microsoft;
    std::expected<std::optional<std::string>, std::string> selected;
};

TEST(SelectDefaultAccount, StoredChoiceWinsOtherwiseTheOnlySavedKind) {
    using Selected = std::optional<std::string>;
    // Without a stored choice, exactly one saved kind decides; none or both leave the selection
    // empty. A stored choice is taken even when its kind is not saved, but its text must match
    // exactly: "Microsoft" fails, and so does "", which counts as a stored choice and not as a
    // missing one.
    const SelectCase cases[] = {
        {std::nullopt, false, false, Selected()},
        {std::nullopt, true, true, Selected()},
        {std::nullopt, true, false, Selected("workforce")},
        {std::nullopt, false, true, Selected("microsoft")},
        {"workforce", false, true, Selected("workforce")},
        {"microsoft", true, false, Selected("microsoft")},
        {"microsoft", false, false, Selected("microsoft")},
        {"Microsoft", false, true, std::unexpected(unreadable)},
        {"", true, true, std::unexpected(unreadable)},
    };
    for (const auto& c : cases) {
        const auto stored = c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt;
        EXPECT_EQ(select_default_account(stored, c.broker, c.microsoft), c.selected)
            << c.stored.value_or("(none)") << c.broker << c.microsoft;
    }
}

TEST(AccountState, IsWrittenWithAllThreeMembersInOrder) {
    // A default state still writes each member, with null or [] where there is nothing to report.
    EXPECT_EQ(write_account_state({}), R"({"selected":null,"available":[],"accountKey":null})");
    EXPECT_EQ(write_account_state({"workforce", {"workforce", "microsoft"}, key_hex}),
              R"({"selected":"workforce","available":["workforce","microsoft"],"accountKey":")" +
                  key_hex + R"("})");
}

class AccountOperationsTest : public StorageTest {
  protected:
    // Opening the handle does not take the lock; read_account_state does that and owns the handle
    // from then on. An error from opening is passed on as the result of the whole operation.
    std::expected<WorkforceAccountState, std::string> state() {
        auto lock = open_session_lock(context, account_session_lock_name);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        return read_account_state(std::move(*lock), context, config, production_namespace);
    }
    // The key defaults to a well-formed one, so tests about the kind or the vault are not stopped
    // by the key check. A kind of std::nullopt asks for the stored choice to be cleared.
    std::expected<void, std::string> choose(std::optional<std::string_view> kind,
                                            std::optional<std::string_view> key = key_hex) {
        auto lock = open_session_lock(context, account_session_lock_name);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        return choose_account(std::move(*lock), kind, key, context, config, production_namespace);
    }
    void save_broker() { put("yelt-workforce-session-v1", token_a); }
    // The entry is named after the digest of config as it is now. Changing config after this call
    // makes the saved session invisible to the operations.
    void save_microsoft() { put(account_key(config), "refresh-token-of-the-work-account"); }
    void save_choice(std::string_view text) { put("yelt-selected-account-v1", text); }
};

TEST_F(AccountOperationsTest, StateReportsSavedKindsAndTheStoredChoice) {
    EXPECT_EQ(state(), (WorkforceAccountState{std::nullopt, {}, std::nullopt}));
    save_microsoft();
    EXPECT_EQ(state(), (WorkforceAccountState{"microsoft", Kinds{"microsoft"}, std::nullopt}));
    save_broker();
    // With both kinds saved the single-kind rule no longer applies, so the selection goes from
    // "microsoft" back to empty until a choice is stored.
    EXPECT_EQ(state(),
              (WorkforceAccountState{std::nullopt, Kinds{"workforce", "microsoft"}, std::nullopt}));
    save_choice(choice_text("microsoft", key_hex));
    EXPECT_EQ(state(),
              (WorkforceAccountState{"microsoft", Kinds{"workforce", "microsoft"}, key_hex}));
}

TEST_F(AccountOperationsTest, AStoredChoiceWinsEvenWhenItsSessionIsGone) {
    save_microsoft();
    save_choice(choice_text("workforce", key_hex));
    // The selected kind need not be among the available ones; here "workforce" is selected while
    // only "microsoft" has a session.
    EXPECT_EQ(state(), (WorkforceAccountState{"workforce", Kinds{"microsoft"}, key_hex}));
}

TEST_F(AccountOperationsTest, OnlyTheConfigurationsOwnMicrosoftEntryCounts) {
    save_microsoft();
    // The authority goes into the account key as written, so one added slash gives another key and
    // the entry saved above no longer counts.
    config.authority += "/";
    EXPECT_EQ(state(), (WorkforceAccountState{std::nullopt, {}, std::nullopt}));
}

TEST_F(AccountOperationsTest, AnUnreadableChoiceIsReportedAndLeftInPlace) {
    // With no choice stored, this session alone would select "workforce". The error below
    // therefore shows that an unreadable choice is not treated as a missing one.
    save_broker();
    // Three ways to fail: a well-formed record with an unknown provider, broken JSON, and an empty
    // key.
    const std::string texts[] = {choice_text("other", key_hex), "{", choice_text("workforce", "")};
    for (const auto& text : texts) {
        save_choice(text);
        EXPECT_EQ(state(), std::unexpected(unreadable)) << text;
        EXPECT_EQ(stored("yelt-selected-account-v1"), text);
    }
}

TEST_F(AccountOperationsTest, StateVaultFailuresGiveTheirTexts) {
    save_broker();
    vault.set_fault(Operation::read, VaultError::unavailable);
    EXPECT_EQ(state(), std::unexpected(unavailable));
    vault.clear_faults();
    vault.set_fault(Operation::connect, VaultError::unavailable);
    EXPECT_EQ(state(), std::unexpected(unavailable));
    // Without this the connect fault would still answer, and the broken entry stored next would
    // never be reached.
    vault.clear_faults();
    // Puts raw bytes under the target name of the Microsoft entry, which is the entry name, a dot
    // and the namespace. An entry that exists but cannot be read fails the whole state; it is
    // counted neither as saved nor as missing.
    vault.put_raw(std::string(account_key(config)) + ".io.yelt.desktop.oidc", account_key(config),
                  {1, 2, 3});
    EXPECT_EQ(state(), std::unexpected(unavailable));
}

TEST_F(AccountOperationsTest, ChoosingAKindWithASavedSessionStoresTheChoice) {
    save_broker();
    EXPECT_TRUE(choose("workforce"));
    EXPECT_EQ(stored("yelt-selected-account-v1"), choice_text("workforce", key_hex));
    save_microsoft();
    // Only the key's form is checked, not whether it is this configuration's key.
    EXPECT_TRUE(choose("microsoft", std::string(64, 'f')));
    EXPECT_EQ(stored("yelt-selected-account-v1"), choice_text("microsoft", std::string(64, 'f')));
    EXPECT_EQ(state(), (WorkforceAccountState{"microsoft", Kinds{"workforce", "microsoft"},
                                              std::string(64, 'f')}));
}

// One refused call and the message it must give; what labels the row in a failure report.
struct ChooseCase {
    const char* what;
    std::optional<std::string> kind;
    std::optional<std::string> key;
    std::string_view failure;
};

TEST_F(AccountOperationsTest, RefusedChoicesLeaveTheStoredChoiceUnchanged) {
    save_broker();
    save_choice(choice_text("workforce", key_hex));
    // The second row breaks two rules at once, an unsaved kind and a bad key, and so fixes which
    // is reported first. The key rows name "workforce", whose session is saved, because otherwise
    // the key check would not be reached.
    const ChooseCase cases[] = {
        {"microsoft not saved", "microsoft", key_hex, selected_sign_in_not_saved_message},
        {"not saved comes before the key check", "microsoft", "bad",
         selected_sign_in_not_saved_message},
        {"kind in another case", "Workforce", key_hex, choose_valid_account_message},
        {"empty kind", "", key_hex, choose_valid_account_message},
        {"no key", "workforce", std::nullopt, account_not_verified_message},
        {"uppercase key", "workforce", std::string(64, 'A'), account_not_verified_message},
        {"short key", "workforce", std::string(63, 'a'), account_not_verified_message},
    };
    for (const auto& c : cases) {
        const auto key = c.key ? std::optional<std::string_view>(*c.key) : std::nullopt;
        // Dereferencing kind requires each row to name one; the call without a kind has its own
        // test.
        EXPECT_EQ(choose(*c.kind, key), std::unexpected(std::string(c.failure))) << c.what;
        EXPECT_EQ(stored("yelt-selected-account-v1"), choice_text("workforce", key_hex)) << c.what;
    }
}

TEST_F(AccountOperationsTest, ChoosingNoKindClearsTheChoice) {
    // Nothing is stored yet, and clearing still succeeds.
    EXPECT_TRUE(choose(std::nullopt, std::nullopt));
    save_choice(choice_text("microsoft", key_hex));
    // "ignored" would fail the key check, so this passes only because the key is not looked at
    // when clearing. No session is saved either, and none is needed.
    EXPECT_TRUE(choose(std::nullopt, "ignored"));
    EXPECT_EQ(stored("yelt-selected-account-v1"), std::nullopt);
}

TEST_F(AccountOperationsTest, ChooseVaultFailuresGiveUnavailable) {
    save_broker();
    save_choice(choice_text("workforce", key_hex));
    vault.set_fault(Operation::write, VaultError::unavailable);
    EXPECT_EQ(choose("workforce"), std::unexpected(unavailable));
    vault.set_fault(Operation::remove, VaultError::unavailable);
    EXPECT_EQ(choose(std::nullopt), std::unexpected(unavailable));
    vault.clear_faults();
    EXPECT_EQ(stored("yelt-selected-account-v1"), choice_text("workforce", key_hex));
    vault.set_fault(Operation::connect, VaultError::unavailable);
    // The Microsoft session is not saved, which would normally give the not-saved message. The
    // failed connection is reported instead, so a vault that cannot be reached is not mistaken for
    // a missing session.
    EXPECT_EQ(choose("microsoft"), std::unexpected(unavailable));
}

}  // namespace
}  // namespace yelt::account_storage
