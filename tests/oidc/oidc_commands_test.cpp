/*
 * Runs sign-in, re-authentication, refresh and sign-out against a headless program, with a
 * scripted identity provider, a played browser and a test vault in place of the real ones. Most
 * tests build one OidcCommands, queue the provider's answers in the order the commands will use
 * them, run the commands, then look at the result, the vault, the generation counter and the lock
 * file. Commands are reached either as tasks on the program's runtime or by name through its
 * dispatch. The mapping from refresh failures to error records is checked on its own, without a
 * program. One test gathers the secrets of a whole session and searches standard error for them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "account_storage/account_key.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/base64.hpp"
#include "oidc/commands/oidc_commands.hpp"
#include "oidc/commands/refresh_auth_error.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "oidc/oidc_messages.hpp"
#include "sign_in/oidc_config.hpp"
#include "support/headless_app.hpp"
#include "support/run_task.hpp"
#include "support/stderr_capture.hpp"
#include "test_identity_provider.hpp"
#include "window/path_resolver.hpp"

namespace yelt::oidc {
namespace {

using namespace testing;
using sign_in::AuthError;

// The payload keys are not the struct's member names: client_id travels as "clientId".
Json config_json(const NativeOidcConfig& config = test_config()) {
    return {
        {"authority", config.authority}, {"clientId", config.client_id}, {"scope", config.scope}};
}

// The program on the headless backend, and the test platform its identity-provider commands are
// given.
class OidcCommands {
  public:
    // The bundle id decides whether credentials have a namespace: the default one has it, while
    // "io.yelt.desktop.sandbox" makes the commands fail with the no-namespace message. The handle
    // is taken in the body, once app_ is built.
    explicit OidcCommands(std::string bundle_id = "io.yelt.desktop")
        : app_(options_for(std::move(bundle_id))),
          platform_(std::make_shared<TestPlatform>(provider_)) {
        handle_.emplace(app_.handle());
    }
    // Stops the program, waits until handle_ is the last owner of the core, and only then lets the
    // members go. Jobs that are still finishing therefore find the platform and the provider
    // alive.
    ~OidcCommands() {
        app_.backend().request_exit(0);
        app_.wait_for_exit();
        // A finished job may still be dropping its copy of the handle on a pool thread.
        while (handle_->core().use_count() > 1) {
            // The wait has no time limit, so a test that keeps its own copy of the handle past the
            // shell's life would hang here.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Dropped by hand so that the last handle is gone before the platform, the provider and
        // the program are destroyed.
        handle_.reset();
    }

    TestIdentityProvider& provider() { return provider_; }
    TestPlatform& platform() { return *platform_; }
    // For a task that runs in the background while the test goes on; it takes shared ownership
    // instead of a reference into the shell.
    std::shared_ptr<TestPlatform> shared_platform() { return platform_; }
    const window::AppHandle& app() const { return *handle_; }
    // Read from the program's own state through the handle, so a test sees the generation that the
    // commands raise.
    IdentityProviderGuards& guards() { return handle_->state<IdentityProviderGuards>(); }
    std::filesystem::path data_dir() const { return *handle_->path().app_data_dir(); }

    // Gives the result itself rather than a task, so calls written one after another run in that
    // order and use up the provider's answers in that order. Failures are plain texts here, while
    // refresh() gives an AuthError record.
    std::expected<NativeOidcSession, std::string> sign_in(
        std::optional<std::string> hint = std::nullopt) {
        return test_support::run_task(handle_->runtime(),
                                      oidc_sign_in_on(platform_, *handle_, test_config(), hint));
    }
    std::expected<std::string, std::string> reauthenticate(std::string nonce) {
        return test_support::run_task(
            handle_->runtime(), oidc_pairing_reauthenticate_on(platform_, *handle_, test_config(),
                                                               nonce, std::nullopt));
    }
    std::expected<NativeOidcSession, sign_in::AuthError> refresh() {
        return test_support::run_task(handle_->runtime(),
                                      oidc_refresh_on(platform_, *handle_, test_config()));
    }
    // The configuration can be replaced so that a test can hand in one that must be refused.
    std::expected<void, std::string> sign_out(NativeOidcConfig config = test_config()) {
        return test_support::run_task(handle_->runtime(),
                                      oidc_sign_out_on(platform_, *handle_, std::move(config)));
    }
    // Through the program's dispatch, as the page of window "main" calls it.
    window::InvokeAnswer call(const std::string& command, Json payload) {
        // No answer from the dispatch becomes a refused answer with a text of its own, so a
        // comparison with an expected value fails visibly instead of reading an empty optional.
        return app_.invoke(command, std::move(payload))
            .value_or(window::InvokeAnswer{false, Json("no answer")});
    }

  private:
    // Static because it runs in the initialiser of app_, before any member exists.
    static test_support::HeadlessApp::Options options_for(std::string bundle_id) {
        test_support::HeadlessApp::Options options;
        options.bundle_id = std::move(bundle_id);
        return options;
    }

    // The order of these members matters: platform_ is built from provider_, so it must come after
    // it, and both are destroyed before app_.
    test_support::HeadlessApp app_;
    TestIdentityProvider provider_;
    std::shared_ptr<TestPlatform> platform_;
    // Optional so that it can be filled after app_ is built and emptied in the destructor before
    // app_ goes.
    std::optional<window::AppHandle> handle_;
};

sign_in::AuthError local(std::string_view code, std::string_view message) {
    return sign_in::local_auth_error(std::string(code), std::string(message));
}

TEST(RefreshAuthError, EveryRefreshFailureText) {
    const sign_in::AuthError unavailable = sign_in::api_auth_error(
        "AUTH_NETWORK_UNAVAILABLE", 503, "Microsoft sign-in is temporarily unavailable. Try again.",
        std::nullopt);
    // Each text with the kind the step that gives it carries (the refresh tests hold those).
    using enum SessionFailureKind;
    // The message must come through unchanged, and the kind alone picks the code: storage gives
    // SECURE_STORAGE_UNAVAILABLE, needs_verification gives SIGN_IN_NEEDS_VERIFICATION.
    const std::vector<std::tuple<SessionFailureKind, std::string_view, std::string_view>> cases = {
        {storage, account_storage::storage_unavailable_message, "SECURE_STORAGE_UNAVAILABLE"},
        {storage, account_storage::storage_busy_message, "SECURE_STORAGE_UNAVAILABLE"},
        {storage, account_storage::credential_vault_unavailable_message,
         "SECURE_STORAGE_UNAVAILABLE"},
        {storage, session_not_saved_message, "SECURE_STORAGE_UNAVAILABLE"},
        {storage, session_not_cleared_message, "SECURE_STORAGE_UNAVAILABLE"},
        {needs_verification, no_saved_session_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, saved_session_expired_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, account_storage::account_session_changed_message,
         "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, sign_in::oidc_config_invalid_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, client_unprepared_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, access_token_invalid_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, token_lifetime_invalid_message, "SIGN_IN_NEEDS_VERIFICATION"},
        {needs_verification, refresh_token_invalid_message, "SIGN_IN_NEEDS_VERIFICATION"},
    };
    for (const auto& [kind, text, code] : cases) {
        EXPECT_EQ(refresh_auth_error({kind, std::string(text)}), local(code, text)) << text;
    }
    // For provider_unavailable the text is dropped: three different texts end in the same 503
    // record, so none of them reaches the interface.
    for (const auto text : {provider_unreachable_message, refresh_response_invalid_message,
                            provider_unavailable_marker}) {
        EXPECT_EQ(refresh_auth_error({provider_unavailable, std::string(text)}), unavailable)
            << text;
    }
    // The namespace failure is answered by the command itself, before any job; in the job's
    // hold it asks for a new sign-in.
    EXPECT_EQ(
        refresh_auth_error(
            {needs_verification, std::string(account_storage::no_credential_namespace_message)}),
        local("SIGN_IN_NEEDS_VERIFICATION", account_storage::no_credential_namespace_message));
    // The kind decides, not the text: a text that mentions storage asks for a new sign-in when
    // its step says so.
    EXPECT_EQ(refresh_auth_error({needs_verification, "secure storage vault"}),
              local("SIGN_IN_NEEDS_VERIFICATION", "secure storage vault"));
}

TEST(OidcCommandsFlow, SignInRefreshAndSignOut) {
    OidcCommands shell;
    // The third answer is there to stay unused. Should a refresh after sign-out still contact the
    // provider, it would get invalid_grant, and both the error text and the request count below
    // would differ.
    shell.provider().answer_with({{200, token_body("access-1", 3600, "refresh-1")},
                                  {200, token_body("access-2", 3600, "refresh-2")},
                                  {400, R"({"error":"invalid_grant"})"}});
    const auto key = account_storage::account_key(test_config());
    auto signed_in = shell.sign_in();
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->access_token, "access-1");
    EXPECT_EQ(signed_in->account_key, key);
    EXPECT_TRUE(std::filesystem::exists(shell.data_dir() / "oidc-session.lock"));

    auto refreshed = shell.refresh();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->access_token, "access-2");
    // The provider handed out a new refresh token, and it must replace "refresh-1" in the vault,
    // or the next refresh would send the old one.
    EXPECT_EQ(stored_refresh_token(shell.platform().memory_vault(), test_config()), "refresh-2");

    // Read just before the sign-out, so the test depends on the step of one and not on what the
    // earlier commands did to the counter.
    const auto before = shell.guards().generation.current();
    EXPECT_TRUE(shell.sign_out().has_value());
    EXPECT_EQ(shell.guards().generation.current(), before + 1);
    EXPECT_EQ(stored_refresh_token(shell.platform().memory_vault(), test_config()), std::nullopt);
    EXPECT_EQ(shell.refresh(),
              (std::expected<NativeOidcSession, sign_in::AuthError>(
                  std::unexpected(local("SIGN_IN_NEEDS_VERIFICATION", no_saved_session_message)))));
    // One request for the sign-in and one for the first refresh. The refresh after sign-out finds
    // no saved token and fails before any request.
    EXPECT_EQ(shell.provider().token_requests().size(), 2u);
}

TEST(OidcCommandsFlow, RefreshErrorsReachTheInterfaceAsRecords) {
    OidcCommands shell;
    store_refresh_token(shell.platform().memory_vault(), test_config(), "saved");
    shell.provider().answer_with({{400, R"({"error":"invalid_grant"})"}});
    EXPECT_EQ(shell.refresh(),
              (std::expected<NativeOidcSession, sign_in::AuthError>(std::unexpected(
                  local("SIGN_IN_NEEDS_VERIFICATION", saved_session_expired_message)))));
    // invalid_grant means the saved token is of no more use, so the refresh removes it as well as
    // reporting the expiry.
    EXPECT_EQ(stored_refresh_token(shell.platform().memory_vault(), test_config()), std::nullopt);

    // Saved again because the refused refresh above has just cleared it; without a token the next
    // refresh would stop before it reached the 503.
    store_refresh_token(shell.platform().memory_vault(), test_config(), "saved");
    shell.provider().answer_with({{503, "{}"}});
    const auto unavailable = shell.refresh();
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(to_json(unavailable.error()),
              (Json{{"kind", "api"},
                    {"code", "AUTH_NETWORK_UNAVAILABLE"},
                    {"status", 503},
                    {"message", "Microsoft sign-in is temporarily unavailable. Try again."}}));

    // Opens the lock the commands use, with the shell's own bundle id, data directory and vault.
    // Another directory would give another file, and the refresh would not find it busy.
    auto held = account_storage::open_session_lock(
        {"io.yelt.desktop", shell.data_dir(), shell.platform().memory_vault()},
        account_storage::oidc_session_lock_name);
    // The lock stays held to the end of the test, so the refresh below meets it and answers with
    // the busy text under the storage code, not as a call for a new sign-in.
    ASSERT_TRUE(held && held->try_lock());
    EXPECT_EQ(shell.refresh(),
              (std::expected<NativeOidcSession, sign_in::AuthError>(std::unexpected(
                  local("SECURE_STORAGE_UNAVAILABLE", account_storage::storage_busy_message)))));
}

TEST(OidcCommandsFlow, SignOutRaisesTheGenerationOnlyForAValidConfiguration) {
    OidcCommands shell;
    auto refused = test_config();
    // Only the host is left, with nothing after the slash, and the configuration check refuses
    // that.
    refused.authority = "https://login.microsoftonline.com/";
    const auto before = shell.guards().generation.current();
    EXPECT_EQ(shell.sign_out(refused), (std::expected<void, std::string>(std::unexpected(
                                           std::string(sign_in::oidc_config_invalid_message)))));
    EXPECT_EQ(shell.guards().generation.current(), before);

    // A busy lock file fails the sign-out, but the generation stays raised; a refresh after it
    // takes the new value and is not affected.
    store_refresh_token(shell.platform().memory_vault(), test_config(), "saved");
    {
        // Held only inside this block, because the refresh further down needs the lock to be free
        // again.
        auto held = account_storage::open_session_lock(
            {"io.yelt.desktop", shell.data_dir(), shell.platform().memory_vault()},
            account_storage::oidc_session_lock_name);
        ASSERT_TRUE(held && held->try_lock());
        EXPECT_EQ(shell.sign_out(), (std::expected<void, std::string>(std::unexpected(
                                        std::string(account_storage::storage_busy_message)))));
    }
    // Two sign-outs were called but the counter moved by one: the refused configuration added
    // nothing, and the one that met the busy lock had already raised it.
    EXPECT_EQ(shell.guards().generation.current(), before + 1);
    // The failed sign-out left "saved" in the vault, so this refresh still has a token to send.
    shell.provider().answer_with({{200, token_body("after", 3600)}});
    EXPECT_TRUE(shell.refresh().has_value());
}

TEST(OidcCommandsFlow, SignOutDuringSignInEndsTheSignIn) {
    OidcCommands shell;
    // The browser opens the page but never calls back, which keeps the sign-in waiting until
    // something else ends it. The script must be set before the task starts.
    shell.platform().playing_browser().set_script(stays_away());
    auto signing_in = test_support::start_task(
        shell.app().runtime(),
        oidc_sign_in_on(shell.shared_platform(), shell.app(), test_config(), std::nullopt));
    // Makes sure the sign-in is already under way with the old generation. A sign-out that ran
    // first would leave it nothing to notice, and it would wait for a callback that never comes.
    ASSERT_TRUE(shell.platform().playing_browser().wait_for_opens(1));
    // The sign-out is queued behind the sign-in, which it ends through the generation.
    EXPECT_TRUE(shell.sign_out().has_value());
    EXPECT_EQ(signing_in.get(),
              (std::expected<NativeOidcSession, std::string>(
                  std::unexpected(std::string(account_storage::account_session_changed_message)))));
    // The sign-in ended while waiting for the browser, so no code was ever exchanged for tokens.
    EXPECT_TRUE(shell.provider().token_requests().empty());
}

// The jobs of the four commands wait for the browser with the program's own limits.
TEST(OidcCommandsFlow, JobsWaitForTheCallbackWithTheProgramsLimits) {
    using namespace std::chrono_literals;
    OidcCommands shell;
    // Only reads the limits out of the context the jobs are given; no sign-in is started, so the
    // test does not wait for 180 seconds.
    const auto timings = job_context(shell.app(), shell.platform()).callback_timings;
    EXPECT_EQ(timings.wait_limit, 180s);
    EXPECT_EQ(timings.accept_pause, 100ms);
    EXPECT_EQ(timings.read_budget, 3s);
    EXPECT_EQ(timings.write_budget, 3s);
}

TEST(OidcCommandsEditions, WithoutANamespaceNothingStarts) {
    OidcCommands shell("io.yelt.desktop.sandbox");
    const std::string text(account_storage::no_credential_namespace_message);
    EXPECT_EQ(shell.sign_in(),
              (std::expected<NativeOidcSession, std::string>(std::unexpected(text))));
    EXPECT_EQ(shell.reauthenticate("n0nce-of-43-characters-AAAAAAAAAAAAAAAAAAA_"),
              (std::expected<std::string, std::string>(std::unexpected(text))));
    // The command reports this as a storage failure, although refresh_auth_error would file the
    // same text under SIGN_IN_NEEDS_VERIFICATION when it comes from a job.
    EXPECT_EQ(shell.refresh(), (std::expected<NativeOidcSession, sign_in::AuthError>(
                                   std::unexpected(local("SECURE_STORAGE_UNAVAILABLE", text)))));
    EXPECT_EQ(shell.sign_out(), (std::expected<void, std::string>(std::unexpected(text))));
    // The refusal comes before any side effect: no browser page was opened and no lock file was
    // created.
    EXPECT_TRUE(shell.platform().playing_browser().opened().empty());
    EXPECT_FALSE(std::filesystem::exists(shell.data_dir() / "oidc-session.lock"));
}

TEST(OidcCommandsDispatch, TheFourCommandsAreCalledByName) {
    // An edition without a namespace lets each valid call reach its command and come back at once
    // with a known text, with no browser or provider involved.
    OidcCommands shell("io.yelt.desktop.sandbox");
    const Json namespace_text = std::string(account_storage::no_credential_namespace_message);
    struct Case {
        std::string command;
        Json payload;
        window::InvokeAnswer answer;
    };
    // A null loginHint must count as a missing one. The sign-out case has an http authority and
    // gets the configuration text, not the namespace text, which shows that sign-out checks the
    // configuration first.
    const std::vector<Case> cases = {
        {"oidc_sign_in", {{"config", config_json()}}, {false, namespace_text}},
        {"oidc_sign_in",
         {{"config", config_json()}, {"loginHint", nullptr}},
         {false, namespace_text}},
        {"oidc_pairing_reauthenticate",
         {{"config", config_json()}, {"nonce", "n"}},
         {false, namespace_text}},
        {"oidc_refresh",
         {{"config", config_json()}},
         {false, Json{{"kind", "local"},
                      {"code", "SECURE_STORAGE_UNAVAILABLE"},
                      {"message", namespace_text}}}},
        {"oidc_sign_out",
         {{"config", config_json({"http://login.microsoftonline.com/t", "c", "s"})}},
         {false, Json(std::string(sign_in::oidc_config_invalid_message))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.payload.dump());
        const auto answer = shell.call(c.command, c.payload);
        EXPECT_EQ(answer.ok, c.answer.ok);
        EXPECT_EQ(answer.value, c.answer.value);
    }
    // A missing or ill-typed configuration is refused before the body runs.
    for (const auto& command : {"oidc_sign_in", "oidc_refresh", "oidc_sign_out"}) {
        SCOPED_TRACE(command);
        const auto missing = shell.call(command, Json::object());
        EXPECT_FALSE(missing.ok);
        // A plain string even for oidc_refresh, whose own failures are records with kind, code and
        // message: the refusal comes from reading the arguments, not from the command.
        ASSERT_TRUE(missing.value.is_string());
        EXPECT_NE(missing.value.get<std::string>().find("config"), std::string::npos);
        // The object has all three keys, but clientId is a number where a string is needed.
        const auto ill_typed = shell.call(
            command, {{"config", {{"authority", "a"}, {"clientId", 5}, {"scope", "s"}}}});
        EXPECT_FALSE(ill_typed.ok);
    }
    const auto no_nonce = shell.call("oidc_pairing_reauthenticate", {{"config", config_json()}});
    EXPECT_FALSE(no_nonce.ok);
    EXPECT_NE(no_nonce.value.dump().find("nonce"), std::string::npos);
}

TEST(OidcCommandsSecrets, NothingSecretReachesStandardError) {
    const std::string nonce = "n0nce-of-43-characters-AAAAAAAAAAAAAAAAAAA_";
    // Starts before the shell and is finished after the inner block, so what the program prints
    // while starting and shutting down is searched too.
    test_support::StderrCapture capture;
    std::vector<std::string> secrets = {"the-code", "access-secret-1", "refresh-secret-1",
                                        "access-secret-2", "refresh-secret-2"};
    {
        OidcCommands shell;
        // The claims carry the same nonce that is passed to reauthenticate below, which has to
        // match for the re-authentication to succeed.
        const std::string claims = R"({"nonce":")" + nonce + R"("})";
        const auto id_token =
            "eyJhbGciOiJSUzI1NiJ9." +
            base64url_encode(
                std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
            ".c2lnbmF0dXJlLXNlY3JldA";
        secrets.push_back(id_token);
        // Used in order by sign-in, refresh, re-authentication and the second refresh. The last
        // answer repeats the current refresh token in its error description, so printing the
        // provider's error text would be caught as well.
        shell.provider().answer_with(
            {{200, token_body("access-secret-1", 3600, "refresh-secret-1")},
             {200, token_body("access-secret-2", 3600, "refresh-secret-2")},
             {200, Json{{"id_token", id_token}}.dump()},
             {400, R"({"error":"invalid_grant","error_description":"refresh-secret-2"})"}});
        ASSERT_TRUE(shell.sign_in().has_value());
        ASSERT_TRUE(shell.refresh().has_value());
        ASSERT_TRUE(shell.reauthenticate(nonce).has_value());
        ASSERT_FALSE(shell.refresh().has_value());
        // The refused refresh has already cleared the saved token; signing out with nothing saved
        // still succeeds.
        ASSERT_TRUE(shell.sign_out().has_value());
        for (const auto& request : shell.provider().token_requests()) {
            for (const auto& name : {"code_verifier", "code"}) {
                // Not every token request has these fields, and an empty value must stay out of
                // the list: find() reports an empty string at position 0 of any output, which
                // would fail the test with nothing leaked.
                if (auto value = field(request, name); !value.empty()) {
                    secrets.push_back(value);
                }
            }
        }
        // The state values are made during the run, so they can only be collected afterwards, from
        // the addresses the browser was given.
        for (const auto& address : shell.platform().playing_browser().opened()) {
            secrets.push_back(field(authorization_parameters(address), "state"));
        }
    }
    // Taken only now that the shell is gone, so its destructor's output is included.
    const auto output = capture.finish();
    for (const auto& secret : secrets) {
        EXPECT_EQ(output.find(secret), std::string::npos) << "a secret was printed";
    }
}

}  // namespace
}  // namespace yelt::oidc
