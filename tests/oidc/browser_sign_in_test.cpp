/*
 * Plays whole browser sign-ins against a test identity provider, a scripted browser and an
 * in-memory vault, and checks the returned session or error text as well as what reached those
 * three. A test arranges the provider's answer, and where needed the browser script or a vault
 * fault, before it calls the sign-in, since the attempt runs to its end inside that call. Tests
 * that must act in the middle of an attempt run it through std::async and wait until the browser
 * was opened. Session generations play the sign-outs: an attempt carries the number it started
 * with and gives up once the current one differs. The last two tests cover the expiry text and the
 * JSON form of a session.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "account_storage/account_key.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/json.hpp"
#include "loopback_client.hpp"
#include "oidc/browser_sign_in.hpp"
#include "oidc/oidc_messages.hpp"
#include "platform/lock_file.hpp"
#include "sign_in/oidc_config.hpp"
#include "sign_in/pkce.hpp"
#include "test_identity_provider.hpp"

namespace yelt::oidc {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Result = std::expected<NativeOidcSession, std::string>;
using test_support::MemoryVault;

// Keeps order and duplicates, so comparing the result with a literal list also catches an extra,
// repeated or moved parameter.
std::vector<std::string> names_of(const FormPairs& pairs) {
    std::vector<std::string> names;
    for (const auto& pair : pairs) {
        names.push_back(pair.first);
    }
    // Values are checked separately with field(), because state, challenge and port differ from
    // run to run.
    return names;
}

// A provider, a platform and a data directory of their own.
struct SignInRig {
    // The generation is read at the moment of the call, so a sign-out made before it goes
    // unnoticed. Tests that need an older snapshot call oidc_sign_in_blocking themselves.
    Result sign_in(std::optional<std::string> hint = std::nullopt) {
        return oidc_sign_in_blocking(fixture.context, config, hint, "io.yelt.desktop.oidc",
                                     fixture.guards.generation.current());
    }
    // Looks the token up under the rig's current config, the same one sign_in uses. It goes
    // through the same memory vault as the sign-in, so a test that armed a fault clears it before
    // reading here.
    std::optional<std::string> stored() {
        return stored_refresh_token(platform.memory_vault(), config);
    }

    // The declaration order matters: the platform is built from the provider and the fixture from
    // the platform, and destruction runs the other way round.
    TestIdentityProvider provider;
    TestPlatform platform{provider};
    ContextFixture fixture{platform};
    // Left changeable so that a case can spoil it before signing in, as "configuration refused"
    // does with the authority.
    account_storage::NativeOidcConfig config = test_config();
};

// Inheriting the rig gives each TEST_F a new provider, vault and data directory, and lets the test
// bodies use the rig's members by their bare names.
class BrowserSignIn : public ::testing::Test, protected SignInRig {};

TEST_F(BrowserSignIn, SignsInThroughTheBrowserAndStoresTheRefreshToken) {
    provider.answer_with({{200, token_body("access-1", 3600, "refresh-1")}});
    // Taken before the call, so that this time plus the 3600 seconds of lifetime is a lower bound
    // for the expiry whatever the sign-in itself takes.
    const auto before = std::chrono::system_clock::now();
    const auto result = sign_in();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->access_token, "access-1");
    EXPECT_EQ(result->account_key, account_storage::account_key(config));
    EXPECT_TRUE(result->expires_at.ends_with("+00:00"));
    // Compares times as text, which works because the fields have fixed widths and run from year
    // to second. The first 19 characters, such as 2026-12-14T15:04:05, drop the fraction and the
    // offset. That only lowers the bound, and a longer text with the same beginning still counts
    // as greater.
    EXPECT_GE(result->expires_at, rfc3339_utc(before + 3600s).substr(0, 19));
    EXPECT_EQ(stored(), "refresh-1");

    const auto opened = platform.playing_browser().opened();
    ASSERT_EQ(opened.size(), 1u);
    // The next two checks read the raw address, since decoded parameters would no longer show that
    // the spaces in the scope were sent as plus signs.
    EXPECT_TRUE(
        opened[0].starts_with("https://login.microsoftonline.com/contoso/oauth2/v2.0/authorize?"));
    EXPECT_NE(opened[0].find("&scope=User.Read+openid+profile+offline_access&"), std::string::npos);
    const auto authorization = authorization_parameters(opened[0]);
    // The full list in its order. No login_hint appears because sign_in() was called without a
    // hint.
    EXPECT_EQ(names_of(authorization),
              (std::vector<std::string>{"client_id", "response_type", "redirect_uri",
                                        "response_mode", "scope", "state", "code_challenge",
                                        "code_challenge_method", "prompt"}));
    EXPECT_EQ(field(authorization, "client_id"), "client-1");
    EXPECT_EQ(field(authorization, "response_type"), "code");
    EXPECT_EQ(field(authorization, "response_mode"), "query");
    // 32 random bytes take 43 characters in base64url without padding: 256 bits at 6 bits a
    // character, rounded up.
    EXPECT_EQ(field(authorization, "state").size(), 43u);
    EXPECT_EQ(field(authorization, "code_challenge_method"), "S256");
    EXPECT_EQ(field(authorization, "prompt"), "select_account");
    const auto redirect = field(authorization, "redirect_uri");
    // This prefix has 17 characters, which is why the port is read with substr(17) further down. A
    // change of host or scheme has to change that number too.
    EXPECT_TRUE(redirect.starts_with("http://localhost:"));

    const auto requests = provider.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(names_of(requests[0]),
              (std::vector<std::string>{"client_id", "scope", "code", "redirect_uri", "grant_type",
                                        "code_verifier"}));
    EXPECT_EQ(field(requests[0], "client_id"), "client-1");
    // Scope and redirect address are compared with what the browser was sent, not with literals:
    // the token request has to repeat the redirect address of the authorization request, and the
    // port in it is new for each run.
    EXPECT_EQ(field(requests[0], "scope"), field(authorization, "scope"));
    EXPECT_EQ(field(requests[0], "code"), "the-code");
    EXPECT_EQ(field(requests[0], "redirect_uri"), redirect);
    EXPECT_EQ(field(requests[0], "grant_type"), "authorization_code");
    const auto verifier = field(requests[0], "code_verifier");
    // 64 bytes in unpadded base64url give 86 characters, within the 43 to 128 that PKCE allows for
    // a verifier.
    EXPECT_EQ(verifier.size(), 86u);
    // Hashing the verifier again ties the two requests together. Two values that are well formed
    // but unrelated would pass the length checks and fail here.
    EXPECT_EQ(sign_in::pkce_s256_challenge(verifier), field(authorization, "code_challenge"));

    const auto options = platform.client_options();
    // One sign-in builds one HTTPS client, and its options are recorded when it is built.
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].timeout, std::chrono::milliseconds(20'000));
    EXPECT_TRUE(options[0].https_only);
    EXPECT_EQ(platform.playing_browser().pages(), std::vector<std::string>{"HTTP/1.1 200 OK"});
    // The callback port is closed before the exchange.
    LoopbackClient late(static_cast<std::uint16_t>(std::stoi(redirect.substr(17))));
    // The port number comes from the redirect address, so this tries the very port the browser was
    // sent to.
    EXPECT_FALSE(late.connected());
}

// A hint that is empty or too long is left out without failing the sign-in; the cases marked false
// still expect a session.
TEST_F(BrowserSignIn, LoginHintOnlyWhenItFits) {
    struct Case {
        std::string name;
        std::optional<std::string> hint;
        bool sent;
    };
    // The limit is 320 bytes, the limit itself included: 316 letters plus the four of "@x.y" make
    // exactly 320 and are sent, while 321 are not.
    const std::vector<Case> cases = {
        {"none", std::nullopt, false},
        {"empty", std::string(), false},
        {"321 bytes", std::string(321, 'h'), false},
        {"320 bytes", std::string(316, 'h') + "@x.y", true},
        {"an address", std::string("ana@contoso.com"), true},
    };
    // One scripted answer serves the five sign-ins of the loop; the provider goes on giving it.
    provider.answer_with({{200, token_body("a", 3600, "r")}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The browser's list of opened addresses grows over the cases, so its size before the call
        // is the index of the address this case adds.
        const auto count = platform.playing_browser().opened().size();
        ASSERT_TRUE(sign_in(c.hint).has_value());
        const auto parameters =
            authorization_parameters(platform.playing_browser().opened()[count]);
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(parameters.empty());
        if (c.sent) {
            // The hint is expected as the last parameter, after prompt. Without a hint, prompt is
            // last again, as the other branch checks.
            EXPECT_EQ(parameters.back(), (std::pair{std::string("login_hint"), *c.hint}));
        } else {
            EXPECT_EQ(parameters.back().first, "prompt");
            EXPECT_EQ(field_count(parameters, "login_hint"), 0u);
        }
    }
}

// Answers that reach the program but must not become a session. The error text tells which check
// refused them, so an answer caught by a different check than expected fails the test too.
TEST_F(BrowserSignIn, TokenAnswersThatAreRefused) {
    struct Case {
        std::string name;
        TokenAnswer answer;
        std::string_view error;
    };
    // One byte more than 32768, used for both tokens. Its first 1281 bytes also serve as a refresh
    // token that passes the token checks and is refused only when it is to be saved.
    const std::string big(32769, 'a');
    // A missing and a null refresh token both mean a session that cannot be renewed, a number
    // means a malformed answer, and an empty string means an invalid token: three different texts.
    // The 302 answer carries a good token body, so it shows that the status decides before the
    // body counts. Lifetimes 59 and 86401 lie one second outside the range that
    // LifetimeBoundsAreAccepted pins from within.
    const std::vector<Case> cases = {
        {"400", {400, R"({"error":"invalid_grant"})"}, exchange_rejected_message},
        {"500", {500, "{}"}, exchange_rejected_message},
        {"redirect not followed",
         {302, token_body("a", 3600, "r"), {{"Location", "https://elsewhere.example/"}}},
         exchange_rejected_message},
        {"not JSON", {200, "<html>"}, sign_in_response_invalid_message},
        {"no access token",
         {200, R"({"expires_in":3600,"refresh_token":"r"})"},
         sign_in_response_invalid_message},
        {"negative lifetime", {200, token_body("a", -1, "r")}, sign_in_response_invalid_message},
        {"fractional lifetime",
         {200, R"({"access_token":"a","expires_in":3600.5,"refresh_token":"r"})"},
         sign_in_response_invalid_message},
        {"lifetime as text",
         {200, R"({"access_token":"a","expires_in":"3600","refresh_token":"r"})"},
         sign_in_response_invalid_message},
        {"access token twice",
         {200, R"({"access_token":"a","access_token":"b","expires_in":3600,"refresh_token":"r"})"},
         sign_in_response_invalid_message},
        {"refresh token a number",
         {200, R"({"access_token":"a","expires_in":3600,"refresh_token":5})"},
         sign_in_response_invalid_message},
        {"no refresh token", {200, token_body("a", 3600)}, not_renewable_message},
        {"null refresh token",
         {200, R"({"access_token":"a","expires_in":3600,"refresh_token":null})"},
         not_renewable_message},
        {"lifetime 59", {200, token_body("a", 59, "r")}, token_lifetime_invalid_message},
        {"lifetime 86401", {200, token_body("a", 86401, "r")}, token_lifetime_invalid_message},
        {"empty access token", {200, token_body("", 3600, "r")}, access_token_invalid_message},
        {"access token of 32769 bytes",
         {200, token_body(big, 3600, "r")},
         access_token_invalid_message},
        {"empty refresh token",
         {200, R"({"access_token":"a","expires_in":3600,"refresh_token":""})"},
         refresh_token_invalid_message},
        {"refresh token of 32769 bytes",
         {200, token_body("a", 3600, big)},
         refresh_token_invalid_message},
        {"refresh token too long for the vault",
         {200, token_body("a", 3600, big.substr(0, 1281))},
         session_not_saved_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.answer_with({c.answer});
        // Compares whole results, so an unexpected success fails here just as a wrong text does.
        EXPECT_EQ(sign_in(), Result(std::unexpected(std::string(c.error))));
        // The vault is shared by the cases of this loop, so a token left behind by one of them
        // would show up from then on.
        EXPECT_EQ(stored(), std::nullopt);
    }
}

// Together with the refused 59 and 86401 this fixes the range as 60 to 86400 seconds, both ends
// included.
TEST_F(BrowserSignIn, LifetimeBoundsAreAccepted) {
    for (long long lifetime : {60LL, 86400LL}) {
        SCOPED_TRACE(lifetime);
        provider.answer_with({{200, token_body("a", lifetime, "r")}});
        EXPECT_TRUE(sign_in().has_value());
    }
}

TEST_F(BrowserSignIn, NewSignInReplacesTheSavedRefreshToken) {
    // Saved under the same config as the sign-in uses, so both writes go to the same entry and the
    // later one has to win.
    store_refresh_token(platform.memory_vault(), config, "older");
    provider.answer_with({{200, token_body("a", 3600, "newer")}});
    ASSERT_TRUE(sign_in().has_value());
    EXPECT_EQ(stored(), "newer");
}

// Failures on either side of the code exchange. The number of token requests shows how far an
// attempt came: 0 means it ended before the code was sent, 1 that the provider had been asked.
TEST(BrowserSignInFailures, AroundTheCallbackAndTheExchange) {
    struct Case {
        std::string name;
        // Runs after the loop has set a good provider answer, so it can replace that answer or
        // leave it alone.
        std::function<void(SignInRig&)> arrange;
        std::string_view error;
        std::size_t token_requests;
    };
    // Builds a browser that calls back with the right state followed directly by the given text.
    // With "x&code=c" the state itself becomes one character too long, while
    // "&error=access_denied" leaves it right and adds a pair.
    const auto script = [](std::string query_after_state) {
        // The text is captured by value because the script is called long after this function has
        // returned.
        return BrowserScript{[query_after_state](const FormPairs& authorization) {
            return std::optional<std::string>("state=" + field(authorization, "state") +
                                              query_after_state);
        }};
    };
    // Both vault faults come with one token request: the vault's state is reported only after the
    // exchange, and failing to open it has another text than failing to write. A refused
    // configuration, by contrast, ends the attempt before the provider is asked for tokens.
    const std::vector<Case> cases = {
        {"HTTPS client cannot be built", [](SignInRig& r) { r.platform.fail_client_builds(); },
         client_unprepared_message, 0},
        {"provider answers too late",
         [](SignInRig& r) {
             // The client gives up after 300 ms while the answer takes 1500 ms. The request itself
             // did arrive, hence the count of 1.
             r.platform.cut_timeouts_to(300ms);
             r.provider.answer_with({{200, token_body("a", 3600, "r"), {}, 1500ms}});
         },
         provider_unreachable_message, 1},
        {"vault refuses to open the entry",
         [](SignInRig& r) {
             r.platform.memory_vault().set_fault(MemoryVault::Operation::connect,
                                                 platform::VaultError::unavailable);
         },
         account_storage::credential_vault_unavailable_message, 1},
        {"vault write fails",
         [](SignInRig& r) {
             r.platform.memory_vault().set_fault(MemoryVault::Operation::write,
                                                 platform::VaultError::unavailable);
         },
         session_not_saved_message, 1},
        {"browser cannot be started",
         [](SignInRig& r) { r.platform.playing_browser().fail_launches(); },
         sign_in_browser_failed_message, 0},
        {"callback with another state",
         [&](SignInRig& r) { r.platform.playing_browser().set_script(script("x&code=c")); },
         callback_rejected_message, 0},
        {"provider error redirect",
         [&](SignInRig& r) {
             r.platform.playing_browser().set_script(script("&error=access_denied"));
         },
         callback_rejected_message, 0},
        {"configuration refused",
         [](SignInRig& r) { r.config.authority = "https://login.example.com/contoso"; },
         sign_in::oidc_config_invalid_message, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since faults, scripts and shortened timeouts stay with the
        // platform they were set on.
        SignInRig rig;
        rig.provider.answer_with({{200, token_body("a", 3600, "r")}});
        c.arrange(rig);
        EXPECT_EQ(rig.sign_in(), Result(std::unexpected(std::string(c.error))));
        EXPECT_EQ(rig.provider.token_requests().size(), c.token_requests);
        // An armed fault could also hit the read that follows, which would then say nothing about
        // whether a token was saved.
        rig.platform.memory_vault().clear_faults();
        EXPECT_EQ(rig.stored(), std::nullopt);
    }
}

TEST(BrowserSignInFailures, NoListenerNoSignIn) {
    SignInRig rig;
    // Starts out as a success with an empty session, so the comparison below fails unless the
    // sign-in assigned its error.
    Result result;
    {
        // Holds the process's file descriptors for this block only. The rig is built before it and
        // the checks run after it, because they may need descriptors themselves. The inner
        // run_oidc_sign_in is called because oidc_sign_in_blocking first opens a lock file, which
        // would run out of descriptors before the listener was reached.
        NoFreeDescriptors exhausted;
        result = run_oidc_sign_in(rig.fixture.context, rig.config, "io.yelt.desktop.oidc",
                                  std::nullopt, rig.fixture.guards.generation.current());
    }
    EXPECT_EQ(result, Result(std::unexpected(std::string(sign_in_callback_unavailable_message))));
    // Without a callback port there is no redirect address to send, so the browser must not be
    // opened.
    EXPECT_TRUE(rig.platform.playing_browser().opened().empty());
}

// Checks made before the sign-in proper. Each case trips exactly one of them and expects its own
// text and an unopened browser.
TEST(BrowserSignInGuards, LocksAndEditionComeFirst) {
    struct Case {
        std::string name;
        std::string bundle_id;
        bool hold_lock_file;
        bool poison_mutex;
        bool advance_generation;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"lock file held elsewhere", "io.yelt.desktop", true, false, false,
         account_storage::storage_busy_message},
        {"storage mutex poisoned", "io.yelt.desktop", false, true, false,
         account_storage::storage_unavailable_message},
        {"edition without a namespace", "io.yelt.desktop.sandbox", false, false, false,
         account_storage::no_credential_namespace_message},
        {"signed out before the job ran", "io.yelt.desktop", false, false, true,
         account_storage::account_session_changed_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestIdentityProvider provider;
        TestPlatform platform(provider);
        // Built by hand and not through SignInRig, because the bundle id has to be given to the
        // fixture when it is made.
        ContextFixture fixture(platform, c.bundle_id);
        // Declared outside the if so that the lock stays held until the end of the case, through
        // the sign-in.
        std::optional<platform::LockFile> held;
        if (c.hold_lock_file) {
            // Opens the lock file a second time, apart from the sign-in's own opening. The two
            // conflict even within one process, so no second process is needed.
            held.emplace(*account_storage::open_session_lock(
                fixture.context.storage, account_storage::oidc_session_lock_name));
            ASSERT_TRUE(held->try_lock());
        }
        if (c.poison_mutex) {
            // The guard is released at the end of this block while the poisoning stays. If it were
            // still held during the sign-in, this thread would meet its own lock and not a
            // poisoned mutex.
            auto guard = fixture.guards.storage_mutex.lock();
            ASSERT_TRUE(guard.has_value());
            guard->poison();
        }
        // Read before the advance, so in the last case the sign-in is handed a number that is
        // already out of date.
        const auto snapshot = fixture.guards.generation.current();
        if (c.advance_generation) {
            fixture.guards.generation.advance();
        }
        EXPECT_EQ(oidc_sign_in_blocking(fixture.context, test_config(), std::nullopt,
                                        "io.yelt.desktop.oidc", snapshot),
                  Result(std::unexpected(std::string(c.error))));
        EXPECT_TRUE(platform.playing_browser().opened().empty());
    }
}

// Plays a sign-out at a chosen moment: a vault that raises the generation when it is written.
class SignOutOnWrite final : public platform::CredentialVault {
  public:
    // Only refers to the vault and the generation; both have to outlive this object, as the rig
    // does in the test below.
    SignOutOnWrite(MemoryVault& inner, account_storage::SessionGeneration& generation)
        : inner_(inner), generation_(generation) {}
    std::expected<void, platform::VaultError> connect() override { return inner_.connect(); }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view target) override {
        return inner_.read_blob(target);
    }
    std::expected<void, platform::VaultError> write_blob(
        const platform::VaultItemName& name, std::span<const std::uint8_t> blob) override {
        // The write is passed on first, so the token is already in the vault when the generation
        // changes. The sign-in then has to take it out again, not merely refrain from saving it.
        auto written = inner_.write_blob(name, blob);
        generation_.advance();
        return written;
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view target) override {
        // Passed on unchanged, so a remove fault set on the inner vault reaches the sign-in's
        // attempt to undo its write.
        return inner_.delete_blob(target);
    }

  private:
    MemoryVault& inner_;
    account_storage::SessionGeneration& generation_;
};

// A sign-out in the middle of an attempt must leave no session, wherever it falls. If the token
// was written and cannot be removed, the failed removal is reported and not the sign-out.
TEST(BrowserSignInGenerations, SignOutDuringTheAttemptWins) {
    struct Case {
        std::string name;
        // When the sign-out happens.
        enum class Moment { browser_open, token_answer, vault_write } moment;
        bool delete_fails;
        std::string_view error;
    };
    using Moment = Case::Moment;
    const std::vector<Case> cases = {
        {"while the browser is open", Moment::browser_open, false,
         account_storage::account_session_changed_message},
        {"while the provider answers", Moment::token_answer, false,
         account_storage::account_session_changed_message},
        {"right after the vault write", Moment::vault_write, false,
         account_storage::account_session_changed_message},
        {"after the vault write, and the undo fails", Moment::vault_write, true,
         session_not_cleared_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInRig rig;
        SignOutOnWrite signing_out(rig.platform.memory_vault(), rig.fixture.guards.generation);
        // The casts give both branches of the conditional one type; the two vault classes are
        // otherwise unrelated to each other. The object built above is idle in cases of another
        // moment.
        platform::CredentialVault& vault =
            c.moment == Moment::vault_write
                ? static_cast<platform::CredentialVault&>(signing_out)
                : static_cast<platform::CredentialVault&>(rig.platform.memory_vault());
        // The fixture's context with one part exchanged: the vault chosen above. Bundle id, data
        // directory, guards and client factory stay the fixture's.
        const SignInContext context{
            {rig.fixture.context.storage.bundle_id, rig.fixture.context.storage.data_dir, vault},
            rig.fixture.guards,
            rig.platform.browser(),
            rig.fixture.context.make_client,
            {}};
        if (c.delete_fails) {
            rig.platform.memory_vault().set_fault(MemoryVault::Operation::remove,
                                                  platform::VaultError::unavailable);
        }
        TokenAnswer answer{200, token_body("a", 3600, "r")};
        if (c.moment == Moment::token_answer) {
            // Runs on the provider's side once the code has been sent, so the generation changes
            // after the exchange began and before its result can be used.
            answer.while_answering = [&] {
                rig.fixture.guards.generation.advance();
            };
        }
        rig.provider.answer_with({answer});
        if (c.moment == Moment::browser_open) {
            // This browser opens but does not call back, so the sign-out is what ends the wait.
            rig.platform.playing_browser().set_script(stays_away());
        }
        // Taken before the attempt starts, so each later advance makes it stale.
        const auto snapshot = rig.fixture.guards.generation.current();
        // Needs its own thread: in the browser case this thread has to sign out while the attempt
        // is still blocked waiting for the callback.
        auto running = std::async(std::launch::async, [&] {
            return oidc_sign_in_blocking(context, rig.config, std::nullopt, "io.yelt.desktop.oidc",
                                         snapshot);
        });
        if (c.moment == Moment::browser_open) {
            // Advancing before the browser is open could be caught by the check at the start of
            // the job, which gives the same text, and the wait itself would go untested.
            ASSERT_TRUE(rig.platform.playing_browser().wait_for_opens(1));
            rig.fixture.guards.generation.advance();
        }
        // Also waits for the thread to end, so the fault and the vault are not touched while the
        // attempt still uses them.
        EXPECT_EQ(running.get(), Result(std::unexpected(std::string(c.error))));
        rig.platform.memory_vault().clear_faults();
        // With a failing removal the token may remain in the vault, so no statement is made about
        // it.
        if (!c.delete_fails) {
            EXPECT_EQ(rig.stored(), std::nullopt);
        }
    }
}

// Two sign-ins at once must run one after the other. The test plays the first browser by hand,
// which lets it decide when the first attempt may finish.
TEST(BrowserSignInSerial, SecondSignInWaitsForTheFirst) {
    SignInRig rig;
    rig.provider.answer_with({{200, token_body("a", 3600, "r")}});
    // Keeps the first attempt waiting for its callback, and with it whatever holds back the
    // second.
    rig.platform.playing_browser().set_script(stays_away());
    const auto snapshot = rig.fixture.guards.generation.current();
    auto sign_in = [&] {
        return oidc_sign_in_blocking(rig.fixture.context, rig.config, std::nullopt,
                                     "io.yelt.desktop.oidc", snapshot);
    };
    auto first = std::async(std::launch::async, sign_in);
    // The script may be exchanged only after the first opening; sooner, the first attempt would
    // get the second one's browser.
    ASSERT_TRUE(rig.platform.playing_browser().wait_for_opens(1));
    // The second one is started while the first waits for the member; it opens the browser only
    // once the first has exchanged its code.
    std::size_t exchanges_at_second_open = 0;
    rig.platform.playing_browser().set_script(
        {[&](const FormPairs& authorization) -> std::optional<std::string> {
            // Noted at the moment the second browser opens. Had the second attempt not waited, the
            // count would be 0, since the first code is sent only further down.
            exchanges_at_second_open = rig.provider.token_requests().size();
            return "code=second&state=" + field(authorization, "state");
        }});
    auto second = std::async(std::launch::async, sign_in);
    // Index 0 is the first attempt's address; its state and port are needed to answer in its
    // place.
    const auto first_address = rig.platform.playing_browser().opened()[0];
    const auto parameters = authorization_parameters(first_address);
    const auto redirect = field(parameters, "redirect_uri");
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
    // Completes the first attempt as a browser would. From here on the second can go ahead, and
    // its script answers by itself.
    EXPECT_EQ(status_line(round_trip(
                  port, get_request("/?code=first&state=" + field(parameters, "state")))),
              "HTTP/1.1 200 OK");
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    // Read after both results were fetched, so the thread that wrote it has finished.
    EXPECT_EQ(exchanges_at_second_open, 1u);
    const auto requests = rig.provider.token_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(field(requests[0], "code"), "first");
    EXPECT_EQ(field(requests[1], "code"), "second");
}

TEST(SessionTimes, ExpiryTextShapes) {
    using namespace std::chrono;
    // A fixed whole second, so the fractions added below are exactly what has to appear in the
    // text.
    const auto base = sys_days{year{2026} / 12 / 14} + 15h + 4min + 5s;
    // The fraction has no digits, three, six or nine, whichever is the shortest that loses
    // nothing. So 250 ms give .250, and 123456700 ns need nine digits and keep their trailing
    // zeros. The entries with nanoseconds compile only where the system clock counts that finely.
    const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
        {base, "2026-12-14T15:04:05+00:00"},
        {base + 250ms, "2026-12-14T15:04:05.250+00:00"},
        {base + 123456us, "2026-12-14T15:04:05.123456+00:00"},
        {base + 123456700ns, "2026-12-14T15:04:05.123456700+00:00"},
        {base + 1ns, "2026-12-14T15:04:05.000000001+00:00"},
        {sys_days{year{1970} / 1 / 1}, "1970-01-01T00:00:00+00:00"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(rfc3339_utc(time), text);
    }
}

// Compares the dumped text and not parsed JSON, so the member names, their order and the lack of
// spaces are all part of the check.
TEST(SessionRecord, WrittenWithItsMembersInOrder) {
    NativeOidcSession session{"at", "2026-12-14T15:04:05+00:00", std::string(64, 'a')};
    EXPECT_EQ(to_json(session).dump(),
              R"({"accessToken":"at","expiresAt":"2026-12-14T15:04:05+00:00","accountKey":")" +
                  std::string(64, 'a') + R"("})");
}

}  // namespace
}  // namespace yelt::oidc
