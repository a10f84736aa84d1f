/*
 * Runs the two workforce account commands, reading the state and choosing an account, to their end
 * on a headless program and compares their exact answers, JSON text or error. The fixture's
 * helpers supply the vault, the calling window's label and the configuration, so a test names only
 * what it varies. Calls within one test share one in-memory vault and one data directory, so what
 * an earlier call saved shows in a later state, and the order of calls matters. Refused calls are
 * also checked for what they leave behind: no lock file, or an unchanged choice.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "account_storage/session_lock.hpp"
#include "platform/credential_entry.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "support/headless_app.hpp"
#include "support/labelled_window.hpp"
#include "support/memory_vault.hpp"
#include "support/run_to_end.hpp"
#include "window/path_resolver.hpp"
#include "workforce_broker/account_commands.hpp"

namespace yelt::workforce_broker {
namespace {

using test_support::run_to_end;
using test_support::window_labelled;

const account_storage::NativeOidcConfig config{"https://login.microsoftonline.com/contoso",
                                               "client-1", "User.Read"};
// Shares its first and last fields with config, and is refused as not configured correctly once
// the window rule has passed.
const account_storage::NativeOidcConfig broken_config{"https://login.microsoftonline.com/contoso",
                                                      "", "User.Read"};
// An account key that the choose command accepts: 64 lower-case characters. The same length in
// upper case is refused in StateAfterEachChoice.
const std::string key(64, 'a');

class AccountCommandTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no command runs on a program that
    // did not start.
    void SetUp() override { ASSERT_TRUE(program.started()); }

    // The deleter does nothing because the vault is a member of the fixture; deleting it through
    // the pointer would be undefined behaviour. Every pointer made here leads to the same vault,
    // so entries last from one command to the next.
    VaultMaker vault_maker() {
        return [this] {
            return std::shared_ptr<platform::CredentialVault>(&vault, [](auto*) {});
        };
    }
    std::expected<Json, sign_in::AuthError> state(
        const std::string& window = "main",
        const account_storage::NativeOidcConfig& with = config) {
        return run_to_end(program.handle().runtime(),
                          workforce_account_state_with(vault_maker(), window_labelled(window),
                                                       program.handle(), with));
    }
    // Passing no choice clears the saved one. The configuration is always the valid one here, so a
    // refusal comes from the window, the arguments or the storage.
    std::expected<void, sign_in::AuthError> choose(std::optional<std::string> choice,
                                                   std::optional<std::string> account_key,
                                                   const std::string& window = "main") {
        return run_to_end(
            program.handle().runtime(),
            workforce_account_choose_with(vault_maker(), window_labelled(window), program.handle(),
                                          config, std::move(choice), std::move(account_key)));
    }
    // Writes the session entry straight into the vault, without a command. A failed assertion
    // returns from this helper only; the calling test goes on.
    void save_broker_session() {
        auto entry =
            platform::VaultEntry::open(vault, "io.yelt.desktop.oidc", "yelt-workforce-session-v1");
        ASSERT_TRUE(entry && entry->write(std::string(43, 'N')));
    }
    std::filesystem::path data_dir() { return *program.handle().path().app_data_dir(); }

    // Declared before the program so that it is destroyed after it: the pointers handed to
    // commands do not keep it alive.
    test_support::MemoryVault vault;
    test_support::HeadlessApp program;
};

sign_in::AuthError storage_text(std::string_view text) {
    return sign_in::storage_unavailable_error(text);
}

TEST_F(AccountCommandTest, WindowRuleComesFirstThenTheConfiguration) {
    // Both the label and the configuration are wrong here, and the window error wins. "Main"
    // differs from "main" only in case, so labels are matched exactly.
    EXPECT_EQ(
        state("Main", broken_config),
        std::unexpected(sign_in::local_auth_error(sign_in::catalogue::account_needs_main_window)));
    EXPECT_EQ(
        choose("workforce", key, "settings"),
        std::unexpected(sign_in::local_auth_error(sign_in::catalogue::account_needs_main_window)));
    EXPECT_EQ(state("main", broken_config),
              std::unexpected(storage_text("Yelt sign-in is not configured correctly.")));
    // None of the three refusals got as far as creating the account lock file.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "account-session.lock"));
}

TEST_F(AccountCommandTest, StateAfterEachChoice) {
    struct Step {
        std::string name;
        std::function<std::expected<void, sign_in::AuthError>()> act;
        std::expected<void, sign_in::AuthError> acted;
        std::string state;
    };
    // The steps build on each other and cannot be reordered. Saving the session alone selects
    // "workforce" with a null key; the two malformed choices leave that as it was; the valid one
    // adds the key, which the refused "microsoft" does not disturb. Clearing drops the key, yet
    // "workforce" stays selected, just as before any choice.
    const std::vector<Step> steps = {
        {"nothing saved",
         [] { return std::expected<void, sign_in::AuthError>(); },
         {},
         R"({"selected":null,"available":[],"accountKey":null})"},
        {"clear without a choice",
         [&] { return choose(std::nullopt, key); },
         {},
         R"({"selected":null,"available":[],"accountKey":null})"},
        {"choose an unsaved kind", [&] { return choose("workforce", key); },
         std::unexpected(storage_text("The selected sign-in is no longer saved. Sign in again.")),
         R"({"selected":null,"available":[],"accountKey":null})"},
        {"broker session saved",
         [&] {
             save_broker_session();
             return std::expected<void, sign_in::AuthError>();
         },
         {},
         R"({"selected":"workforce","available":["workforce"],"accountKey":null})"},
        {"wrong case", [&] { return choose("Workforce", key); },
         std::unexpected(storage_text("Choose a valid Yelt account.")),
         R"({"selected":"workforce","available":["workforce"],"accountKey":null})"},
        {"upper-case key", [&] { return choose("workforce", std::string(64, 'A')); },
         std::unexpected(storage_text("The selected account could not be verified.")),
         R"({"selected":"workforce","available":["workforce"],"accountKey":null})"},
        {"choose workforce",
         [&] { return choose("workforce", key); },
         {},
         R"({"selected":"workforce","available":["workforce"],"accountKey":")" + key + R"("})"},
        {"microsoft not saved", [&] { return choose("microsoft", key); },
         std::unexpected(storage_text("The selected sign-in is no longer saved. Sign in again.")),
         R"({"selected":"workforce","available":["workforce"],"accountKey":")" + key + R"("})"},
        {"clear the choice",
         [&] { return choose(std::nullopt, std::nullopt); },
         {},
         R"({"selected":"workforce","available":["workforce"],"accountKey":null})"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.act(), step.acted) << step.name;
        // Read after refused steps too, so a refusal that still changed the saved choice would
        // show. The text comparison also fixes the order of the JSON keys.
        auto read = state();
        ASSERT_TRUE(read) << step.name << ": " << read.error().message;
        EXPECT_EQ(read->dump(), step.state) << step.name;
    }
}

// Another copy of the program holding either lock file makes both commands busy at once: the
// account lock, or the identity provider's lock as an interactive Microsoft sign-in holds it.
TEST_F(AccountCommandTest, HeldLockIsBusyAtOnce) {
    const auto busy =
        std::unexpected(storage_text("Secure sign-in storage is busy. Try again shortly."));
    for (auto name : {"account-session.lock", "oidc-session.lock"}) {
        // The holder has a vault of its own, so the lock file in the shared data directory is all
        // that links it to the commands.
        test_support::MemoryVault other;
        account_storage::StorageContext elsewhere{"io.yelt.desktop", data_dir(), other};
        // Lives for one pass of the loop, so the second pass holds only the other lock and each
        // name is shown to be enough by itself.
        auto held = account_storage::open_session_lock(elsewhere, name);
        ASSERT_TRUE(held) << name;
        ASSERT_TRUE(account_storage::try_lock_session(*held)) << name;
        EXPECT_EQ(state(), busy) << name;
        EXPECT_EQ(choose(std::nullopt, std::nullopt), busy) << name;
    }
    // With the locks free again, the same calls go through.
    save_broker_session();
    // Needs the session saved just above; without it the answer would be that the sign-in is no
    // longer saved.
    EXPECT_TRUE(choose("workforce", key));
    EXPECT_EQ(state()->value("accountKey", ""), key);
}

TEST_F(AccountCommandTest, JobThatDoesNotCompleteAnswersStorageUnavailable) {
    const std::string lost =
        R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"Secure sign-in storage is unavailable."})";
    // Throws where the command asks for its vault. The exception must come back as an ordinary
    // error with a fixed message, and its own text, "no vault", must not appear in the answer.
    VaultMaker no_vault = []() -> std::shared_ptr<platform::CredentialVault> {
        throw std::runtime_error("no vault");
    };
    auto read = run_to_end(
        program.handle().runtime(),
        workforce_account_state_with(no_vault, window_labelled("main"), program.handle(), config));
    ASSERT_FALSE(read);
    EXPECT_EQ(to_json(read.error()).dump(), lost);
    auto chosen =
        run_to_end(program.handle().runtime(),
                   workforce_account_choose_with(no_vault, window_labelled("main"),
                                                 program.handle(), config, "workforce", key));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(to_json(chosen.error()).dump(), lost);
}

// Does not use the fixture, whose program starts with the default options; here the bundle id has
// to differ.
TEST(AccountCommandEdition, SandboxHasNoCredentialNamespace) {
    test_support::HeadlessApp::Options options;
    options.bundle_id = "io.yelt.desktop.sandbox";
    test_support::HeadlessApp sandbox(options);
    ASSERT_TRUE(sandbox.started());
    test_support::MemoryVault vault;
    VaultMaker maker = [&vault] {
        return std::shared_ptr<platform::CredentialVault>(&vault, [](auto*) {});
    };
    const auto refused =
        std::unexpected(storage_text("This Yelt bundle has no approved credential namespace."));
    EXPECT_EQ(run_to_end(sandbox.handle().runtime(),
                         workforce_account_state_with(maker, window_labelled("main"),
                                                      sandbox.handle(), config)),
              refused);
    // Even clearing the choice, which succeeds with nothing saved in the normal bundle, is refused
    // here.
    EXPECT_EQ(
        run_to_end(sandbox.handle().runtime(),
                   workforce_account_choose_with(maker, window_labelled("main"), sandbox.handle(),
                                                 config, std::nullopt, std::nullopt)),
        refused);
    EXPECT_FALSE(
        std::filesystem::exists(*sandbox.handle().path().app_data_dir() / "account-session.lock"));
}

}  // namespace
}  // namespace yelt::workforce_broker
