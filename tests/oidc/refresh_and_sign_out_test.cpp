/*
 * Checks how a saved refresh token is turned into a new session and how sign-out deletes it, with
 * attention to what the vault holds afterwards. A RefreshRig starts with "old-refresh" saved; a
 * test arranges the provider's answer, a vault fault, a held lock file or a raised generation,
 * runs the operation and compares the result, the requests sent and the stored token. A refresh
 * goes from the configuration through the locks and the vault to the provider, and then back to
 * the vault to replace or delete the token. The generation counter tells it that a sign-out
 * happened in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_storage/account_key.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/sign_out.hpp"
#include "oidc/token_refresh.hpp"
#include "platform/credential_entry.hpp"
#include "sign_in/oidc_config.hpp"
#include "test_identity_provider.hpp"

namespace yelt::oidc {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Refreshed = std::expected<NativeOidcSession, std::string>;
using test_support::MemoryVault;

// A provider, a platform with a saved session, and a data directory of their own.
struct RefreshRig {
    // Runs after the members are initialised, so the vault and the configuration exist. Tests set
    // their faults later, so this write is not hit by them.
    RefreshRig() { store_refresh_token(platform.memory_vault(), config, "old-refresh"); }

    // Keeps the kind of the failure next to its text; refresh() drops the kind for tests that
    // compare the text alone. The generation is read at the call, so a test that needs an earlier
    // snapshot has to call oidc_refresh_blocking itself.
    std::expected<NativeOidcSession, SessionFailure> refresh_with_kind() {
        return oidc_refresh_blocking(fixture.context, config, "io.yelt.desktop.oidc",
                                     fixture.guards.generation.current());
    }
    Refreshed refresh() { return text_only(refresh_with_kind()); }
    std::expected<void, std::string> sign_out() {
        return oidc_sign_out_blocking(fixture.context, config, "io.yelt.desktop.oidc");
    }
    // Looks under the key of the current configuration. A test that changes config after the rig
    // is built would look for a different entry here and must keep a copy of the first one.
    std::optional<std::string> stored() {
        return stored_refresh_token(platform.memory_vault(), config);
    }
    // The caller must keep the returned lock in a variable for as long as the file should count as
    // held. The checks are EXPECT because GoogleTest's ASSERT macros need a function that returns
    // void.
    platform::LockFile hold_lock_file() {
        auto lock = account_storage::open_session_lock(fixture.context.storage,
                                                       account_storage::oidc_session_lock_name);
        EXPECT_TRUE(lock.has_value());
        EXPECT_TRUE(lock->try_lock().has_value());
        return std::move(*lock);
    }

    // Declared in the order they depend on each other: the platform takes the provider and the
    // fixture takes the platform.
    TestIdentityProvider provider;
    TestPlatform platform{provider};
    ContextFixture fixture{platform};
    account_storage::NativeOidcConfig config = test_config();
};

Refreshed failed(std::string_view text) {
    return std::unexpected(std::string(text));
}

// The token is deleted only for a 400 whose error is exactly one of the expired-grant codes. The
// same code under 401, 302 or 500, a different letter case or an unreadable body leaves it in
// place, so a passing trouble at the provider does not cost the user the saved session.
TEST(TokenRefresh, AnswersAndWhatTheVaultKeeps) {
    struct Case {
        std::string name;
        TokenAnswer answer;
        // The access token of the session, or the failure text.
        std::expected<std::string, std::string> outcome;
        // Empty means that the entry is gone. With the lifetime of 59 seconds the old token must
        // remain although the answer brought a new one, so the lifetime has to be checked before
        // anything is written.
        std::optional<std::string> stored_after;
    };
    // Wraps a text as the failure side of the outcome, so that a plain string in the table can
    // stand for an expected access token.
    const auto fails = [](std::string_view text) {
        return std::expected<std::string, std::string>(std::unexpected(std::string(text)));
    };
    const std::string kept = "old-refresh";
    const std::vector<Case> cases = {
        {"200 without a new refresh token", {200, token_body("fresh", 3600)}, "fresh", kept},
        {"200 with a new refresh token",
         {200, token_body("fresh", 3600, "new-refresh")},
         "fresh",
         "new-refresh"},
        {"400 invalid_grant",
         {400, R"({"error":"invalid_grant"})"},
         fails(saved_session_expired_message),
         std::nullopt},
        {"400 interaction_required",
         {400, R"({"error":"interaction_required","error_description":"x"})"},
         fails(saved_session_expired_message),
         std::nullopt},
        {"400 Invalid_Grant",
         {400, R"({"error":"Invalid_Grant"})"},
         fails(provider_unavailable_marker),
         kept},
        {"400 another error",
         {400, R"({"error":"invalid_client"})"},
         fails(provider_unavailable_marker),
         kept},
        {"400 error not a string",
         {400, R"({"error":5})"},
         fails(provider_unavailable_marker),
         kept},
        {"400 without error",
         {400, R"({"code":"invalid_grant"})"},
         fails(provider_unavailable_marker),
         kept},
        {"400 not JSON", {400, "invalid_grant"}, fails(provider_unavailable_marker), kept},
        {"401 invalid_grant",
         {401, R"({"error":"invalid_grant"})"},
         fails(provider_unavailable_marker),
         kept},
        {"302",
         {302, R"({"error":"invalid_grant"})", {{"Location", "https://x.example/"}}},
         fails(provider_unavailable_marker),
         kept},
        {"500", {500, R"({"error":"invalid_grant"})"}, fails(provider_unavailable_marker), kept},
        {"200 not a token answer",
         {200, R"({"access_token":7})"},
         fails(refresh_response_invalid_message),
         kept},
        {"200 with a short lifetime",
         {200, token_body("fresh", 59, "new-refresh")},
         fails(token_lifetime_invalid_message),
         kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshRig rig;
        rig.provider.answer_with({c.answer});
        const auto result = rig.refresh();
        if (c.outcome) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->access_token, *c.outcome);
            EXPECT_EQ(result->account_key, account_storage::account_key(rig.config));
        } else {
            EXPECT_EQ(result, failed(c.outcome.error()));
        }
        EXPECT_EQ(rig.stored(), c.stored_after);
        // One request for each case, the 500 included: a failed refresh is not repeated on its
        // own.
        ASSERT_EQ(rig.provider.token_requests().size(), 1u);
    }
}

TEST(TokenRefresh, RequestCarriesTheSavedToken) {
    RefreshRig rig;
    rig.provider.answer_with({{200, token_body("fresh", 3600)}});
    ASSERT_TRUE(rig.refresh().has_value());
    const auto requests = rig.provider.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The configured scope comes first and the sign-in scopes are added to it; offline_access is
    // the one that asks for a refresh token.
    EXPECT_EQ(requests[0], (FormPairs{{"client_id", "client-1"},
                                      {"scope", "User.Read openid profile offline_access"},
                                      {"refresh_token", "old-refresh"},
                                      {"grant_type", "refresh_token"}}));
    EXPECT_EQ(rig.platform.client_options().at(0).timeout, std::chrono::milliseconds(20'000));
}

// The first answer replaces the saved token and the second brings none. The second request must
// therefore carry "second-refresh", and that token must still be stored at the end.
TEST(TokenRefresh, RotationIsUsedByTheNextRefresh) {
    RefreshRig rig;
    rig.provider.answer_with(
        {{200, token_body("first", 3600, "second-refresh")}, {200, token_body("second", 3600)}});
    ASSERT_TRUE(rig.refresh().has_value());
    ASSERT_TRUE(rig.refresh().has_value());
    const auto requests = rig.provider.token_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(field(requests[1], "refresh_token"), "second-refresh");
    EXPECT_EQ(rig.stored(), "second-refresh");
}

TEST(TokenRefresh, FailuresBeforeOrWithoutAnAnswer) {
    struct Case {
        std::string name;
        std::function<void(RefreshRig&)> arrange;
        std::string_view error;
        // The number of token requests expected. Zero shows that the refresh stopped before the
        // provider; the one that times out still counts as sent.
        std::size_t requests;
        // Whether the entry of the configuration the rig started with is still there, even when
        // the case changes the configuration.
        bool entry_stays;
    };
    const std::vector<Case> cases = {
        {"nothing saved",
         [](RefreshRig& r) {
             auto entry =
                 platform::VaultEntry::open(r.platform.memory_vault(), "io.yelt.desktop.oidc",
                                            account_storage::account_key(r.config));
             // In a lambda a failed ASSERT leaves only the lambda, so the test itself would go on
             // to the comparison below.
             ASSERT_TRUE(entry->remove());
         },
         no_saved_session_message, 0, false},
        {"vault cannot be opened",
         [](RefreshRig& r) {
             r.platform.memory_vault().set_fault(MemoryVault::Operation::connect,
                                                 platform::VaultError::unavailable);
         },
         account_storage::credential_vault_unavailable_message, 0, true},
        {"vault cannot be read",
         [](RefreshRig& r) {
             r.platform.memory_vault().set_fault(MemoryVault::Operation::read,
                                                 platform::VaultError::unavailable);
         },
         account_storage::storage_unavailable_message, 0, true},
        {"HTTPS client cannot be built", [](RefreshRig& r) { r.platform.fail_client_builds(); },
         client_unprepared_message, 0, true},
        {"provider does not answer in time",
         [](RefreshRig& r) {
             r.platform.cut_timeouts_to(300ms);
             r.provider.answer_with({{200, token_body("late", 3600), {}, 1500ms}});
         },
         provider_unreachable_message, 1, true},
        {"expired grant, deletion fails",
         [](RefreshRig& r) {
             r.provider.answer_with({{400, R"({"error":"invalid_grant"})"}});
             r.platform.memory_vault().set_fault(MemoryVault::Operation::remove,
                                                 platform::VaultError::unavailable);
         },
         account_storage::storage_unavailable_message, 1, true},
        {"another configuration", [](RefreshRig& r) { r.config.authority += "/"; },
         no_saved_session_message, 0, true},
        {"configuration refused", [](RefreshRig& r) { r.config.client_id = "client_1"; },
         sign_in::oidc_config_invalid_message, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshRig rig;
        // Copied before arrange runs, because two cases change rig.config. With a slash added to
        // the authority the account key differs, so the refresh finds nothing while the first
        // entry stays, which only this copy can show.
        const auto config = rig.config;
        // A good answer is in place by default, so a refresh that went on where it should stop
        // would succeed and be noticed. A case that needs another answer sets it in arrange, which
        // replaces this one.
        rig.provider.answer_with({{200, token_body("fresh", 3600)}});
        c.arrange(rig);
        EXPECT_EQ(rig.refresh(), failed(c.error));
        EXPECT_EQ(rig.provider.token_requests().size(), c.requests);
        // The check below reads the same vault and would fail on the fault that the case has set.
        rig.platform.memory_vault().clear_faults();
        EXPECT_EQ(stored_refresh_token(rig.platform.memory_vault(), config).has_value(),
                  c.entry_stays);
    }
}

TEST(TokenRefresh, LockFileHeldElsewhereIsBusyAtOnce) {
    RefreshRig rig;
    // Held until the test ends, so a refresh that waited for the file instead of giving up would
    // never get it.
    auto held = rig.hold_lock_file();
    EXPECT_EQ(rig.refresh(), failed(account_storage::storage_busy_message));
    EXPECT_TRUE(rig.provider.token_requests().empty());
}

TEST(TokenRefresh, ASignOutBeforeTheLocksAreTakenStopsItBeforeTheProvider) {
    // The refresh recorded the generation when it was queued; a sign-out raised it while the job
    // waited for the storage mutex.
    RefreshRig rig;
    // Passed by hand, because refresh() would read the generation after the advance and see no
    // change.
    const auto snapshot = rig.fixture.guards.generation.current();
    rig.fixture.guards.generation.advance();
    EXPECT_EQ(text_only(oidc_refresh_blocking(rig.fixture.context, rig.config,
                                              "io.yelt.desktop.oidc", snapshot)),
              failed(account_storage::account_session_changed_message));
    EXPECT_TRUE(rig.provider.token_requests().empty());
    EXPECT_EQ(rig.stored(), "old-refresh");
}

// The advance stands for the sign-out and deletes nothing itself. So "old-refresh" still being
// there shows that the refresh neither deleted the token after the 400 nor stored "new-refresh"
// after the 200. A late write would bring back a session that the user had just ended.
TEST(TokenRefresh, SignOutWhileTheRequestIsOutWins) {
    struct Case {
        std::string name;
        TokenAnswer answer;
    };
    const std::vector<Case> cases = {
        {"provider says the grant expired", {400, R"({"error":"invalid_grant"})"}},
        {"provider grants a new token", {200, token_body("fresh", 3600, "new-refresh")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshRig rig;
        auto answer = c.answer;
        // Runs while the request is out, after the refresh has read its generation and the saved
        // token, so the change can be noticed only by a second look after the answer.
        answer.while_answering = [&] {
            rig.fixture.guards.generation.advance();
        };
        rig.provider.answer_with({answer});
        EXPECT_EQ(rig.refresh(), failed(account_storage::account_session_changed_message));
        EXPECT_EQ(rig.stored(), "old-refresh");
    }
}

// The kind of a failure is the step's that failed: the command answers by it.
TEST(TokenRefresh, EachFailureCarriesTheKindOfItsStep) {
    using enum SessionFailureKind;
    struct Case {
        std::string name;
        std::function<void(RefreshRig&)> arrange;
        SessionFailure failure;
    };
    // Returns a function to be run later by the loop, so the operation is captured by value; a
    // reference to the parameter would dangle by then.
    const auto fault = [](MemoryVault::Operation operation) {
        return [operation](RefreshRig& r) {
            r.platform.memory_vault().set_fault(operation, platform::VaultError::unavailable);
        };
    };
    const auto answer = [](TokenAnswer given) {
        return [given](RefreshRig& r) {
            r.provider.answer_with({given});
        };
    };
    const std::string expired = R"({"error":"invalid_grant"})";
    // Failures of the vault are storage, and a missing, failing or unreadable answer is
    // provider_unavailable. An expired grant, a short lifetime, a client that cannot be built, a
    // refused configuration and a sign-out are needs_verification. The two kinds of bad 200
    // differ: one without a usable access token blames the provider, one valid for 59 seconds asks
    // for a new sign-in.
    const std::vector<Case> cases = {
        {"vault cannot be opened",
         fault(MemoryVault::Operation::connect),
         {storage, std::string(account_storage::credential_vault_unavailable_message)}},
        {"vault cannot be read",
         fault(MemoryVault::Operation::read),
         {storage, std::string(account_storage::storage_unavailable_message)}},
        {"new refresh token not written",
         [&](RefreshRig& r) {
             // Both functions are made and run at once on the same rig. The old token was stored
             // before the write fault was set, so the write that fails is the one for
             // "new-refresh", and the granted access token is not handed out.
             answer({200, token_body("fresh", 3600, "new-refresh")})(r);
             fault(MemoryVault::Operation::write)(r);
         },
         {storage, std::string(session_not_saved_message)}},
        {"expired grant, deletion fails",
         [&](RefreshRig& r) {
             answer({400, expired})(r);
             fault(MemoryVault::Operation::remove)(r);
         },
         {storage, std::string(account_storage::storage_unavailable_message)}},
        {"provider does not answer",
         [](RefreshRig& r) {
             r.platform.cut_timeouts_to(300ms);
             r.provider.answer_with({{200, token_body("late", 3600), {}, 1500ms}});
         },
         {provider_unavailable, std::string(provider_unreachable_message)}},
        {"provider fails",
         answer({500, expired}),
         {provider_unavailable, std::string(provider_unavailable_marker)}},
        {"answer unreadable",
         answer({200, R"({"access_token":7})"}),
         {provider_unavailable, std::string(refresh_response_invalid_message)}},
        {"expired grant",
         answer({400, expired}),
         {needs_verification, std::string(saved_session_expired_message)}},
        {"short lifetime",
         answer({200, token_body("fresh", 59)}),
         {needs_verification, std::string(token_lifetime_invalid_message)}},
        {"HTTPS client cannot be built",
         [](RefreshRig& r) { r.platform.fail_client_builds(); },
         {needs_verification, std::string(client_unprepared_message)}},
        {"configuration refused",
         [](RefreshRig& r) { r.config.client_id = "client_1"; },
         {needs_verification, std::string(sign_in::oidc_config_invalid_message)}},
        {"a sign-out came",
         [](RefreshRig& r) { r.fixture.guards.generation.advance(); },
         {needs_verification, std::string(account_storage::account_session_changed_message)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshRig rig;
        rig.provider.answer_with({{200, token_body("fresh", 3600)}});
        // Must come before arrange: the sign-out case advances the generation there, and a
        // snapshot taken afterwards would already include it.
        const auto snapshot = rig.fixture.guards.generation.current();
        c.arrange(rig);
        const auto result = oidc_refresh_blocking(rig.fixture.context, rig.config,
                                                  "io.yelt.desktop.oidc", snapshot);
        ASSERT_FALSE(result.has_value());
        // Compares kind and text together, so the right message under the wrong kind fails too.
        EXPECT_EQ(result.error(), c.failure);
    }
    // A held lock file does not fit the table, since arrange returns nothing and the lock would
    // have no owner after it. The busy file counts as a storage failure.
    RefreshRig rig;
    auto held = rig.hold_lock_file();
    EXPECT_EQ(rig.refresh_with_kind().error(),
              (SessionFailure{storage, std::string(account_storage::storage_busy_message)}));
}

// The comparison is exact: capitals or a trailing space make a different code. An empty code and
// no code at all are both not expired, so an answer without a usable error never leads to
// deletion.
TEST(TokenRefresh, ExpiredGrantCodes) {
    const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
        {"invalid_grant", true},   {"interaction_required", true}, {"INVALID_GRANT", false},
        {"invalid_grant ", false}, {"consent_required", false},    {std::string_view(), false},
        {std::nullopt, false},
    };
    for (const auto& [code, expired] : cases) {
        EXPECT_EQ(is_expired_grant_error(code), expired) << code.value_or("(none)");
    }
}

TEST(SignOut, ForgetsOnlyThisConfigurationsSession) {
    RefreshRig rig;
    auto other = rig.config;
    // Another scope gives another account key, so the two sessions are separate entries under the
    // same service name.
    other.scope = "Mail.Read";
    store_refresh_token(rig.platform.memory_vault(), other, "other-refresh");
    // These entries share the service name but not the account key, so a sign-out that cleared the
    // whole service would lose them.
    for (const auto& name : {"yelt-workforce-session-v1", "yelt-selected-account-v1"}) {
        auto entry =
            platform::VaultEntry::open(rig.platform.memory_vault(), "io.yelt.desktop.oidc", name);
        ASSERT_TRUE(entry->write("kept"));
    }
    EXPECT_TRUE(rig.sign_out().has_value());
    EXPECT_EQ(rig.stored(), std::nullopt);
    EXPECT_EQ(stored_refresh_token(rig.platform.memory_vault(), other), "other-refresh");
    for (const auto& name : {"yelt-workforce-session-v1", "yelt-selected-account-v1"}) {
        auto entry =
            platform::VaultEntry::open(rig.platform.memory_vault(), "io.yelt.desktop.oidc", name);
        // A failed read becomes an empty text, which does not equal "kept", so a deleted entry
        // fails the check instead of being skipped.
        EXPECT_EQ(entry->read().value_or(""), "kept");
    }
    // Nothing saved any more: signing out again is still a success, and no request is ever sent.
    EXPECT_TRUE(rig.sign_out().has_value());
    EXPECT_TRUE(rig.provider.token_requests().empty());
    EXPECT_EQ(rig.refresh(), failed(no_saved_session_message));
}

TEST(SignOut, Failures) {
    struct Case {
        std::string name;
        std::optional<MemoryVault::Operation> fault;
        bool hold_lock_file;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"lock file held elsewhere", std::nullopt, true, account_storage::storage_busy_message},
        {"vault cannot be opened", MemoryVault::Operation::connect, false,
         account_storage::credential_vault_unavailable_message},
        {"deletion fails", MemoryVault::Operation::remove, false, session_not_cleared_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshRig rig;
        // Declared outside the condition so that a lock taken there is still held when sign_out
        // runs.
        std::optional<platform::LockFile> held;
        if (c.hold_lock_file) {
            held.emplace(rig.hold_lock_file());
        }
        if (c.fault) {
            rig.platform.memory_vault().set_fault(*c.fault, platform::VaultError::unavailable);
        }
        EXPECT_EQ(rig.sign_out(),
                  (std::expected<void, std::string>(std::unexpected(std::string(c.error)))));
        // With the connect fault still set, the saved token could not be read back. It must still
        // be "old-refresh": a sign-out that reports a failure has not removed the session.
        rig.platform.memory_vault().clear_faults();
        EXPECT_EQ(rig.stored(), "old-refresh");
    }
}

}  // namespace
}  // namespace yelt::oidc
