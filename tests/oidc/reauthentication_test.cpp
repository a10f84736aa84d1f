/*
 * Runs a forced browser login against a test provider and checks that it yields an ID token when
 * the token carries the caller's nonce, and a fixed failure text otherwise. A test arranges the
 * provider, browser, vault or guards in a ReauthRig and then calls reauthenticate. That call opens
 * the browser with an authorization request, exchanges the returned code for a token answer and
 * checks the ID token in it. The generation counter in the fixture is shared with sign-out: it is
 * read as the call starts, and a later advance makes the call fail as a changed session.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/reauthentication.hpp"
#include "sign_in/oidc_config.hpp"
#include "sign_in/pkce.hpp"
#include "test_identity_provider.hpp"

namespace yelt::oidc {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Proof = std::expected<std::string, std::string>;

// The value is 43 characters long and ends in an underscore, which base64url allows and plain
// base64 does not. NonceMustBeCurrent and the off-by-one proof cut it at 42, so its length must
// stay as it is.
const std::string nonce = "n0nce-of-43-characters-AAAAAAAAAAAAAAAAAAA_";

std::string segment(std::string_view text) {
    return base64url_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An ID token whose payload is the given JSON text.
std::string id_token_with(std::string_view payload) {
    // The last segment is the same fixed text for any payload, not a signature computed over it;
    // the cases vary the payload and the number and shape of the segments.
    return segment(R"({"alg":"RS256","typ":"JWT"})") + "." + segment(payload) + ".c2lnbmF0dXJl";
}

std::string proof_body(std::string_view token) {
    return Json{{"access_token", "at"}, {"id_token", std::string(token)}, {"expires_in", 3600}}
        .dump();
}

// Member order matters: the platform is built from the provider and the fixture from the platform,
// and they are torn down in reverse, so the provider outlives both.
struct ReauthRig {
    Proof reauthenticate(std::string_view with_nonce = nonce,
                         std::optional<std::string> hint = std::nullopt) {
        // The generation is read at the moment of the call. An advance made before it goes
        // unnoticed, so the sign-out cases must advance while the call is running.
        return oidc_pairing_reauthenticate_blocking(fixture.context, config, with_nonce, hint,
                                                    fixture.guards.generation.current());
    }

    TestIdentityProvider provider;
    TestPlatform platform{provider};
    ContextFixture fixture{platform};
    account_storage::NativeOidcConfig config = test_config();
};

Proof failed(std::string_view text) {
    return std::unexpected(std::string(text));
}

TEST(Reauthentication, ForcedLoginGivesTheIdToken) {
    ReauthRig rig;
    store_refresh_token(rig.platform.memory_vault(), rig.config, "saved");
    // Taken after the saved token is stored, so that the store is not counted and an equal number
    // at the end means the re-verification wrote and deleted nothing.
    const auto changes = rig.platform.memory_vault().changes();
    const auto token = id_token_with(R"({"sub":"x","nonce":")" + nonce + R"("})");
    rig.provider.answer_with({{200, proof_body(token)}});
    // The lock file is not taken: a held one does not matter.
    auto held = account_storage::open_session_lock(rig.fixture.context.storage,
                                                   account_storage::oidc_session_lock_name);
    ASSERT_TRUE(held && held->try_lock());

    EXPECT_EQ(rig.reauthenticate(nonce, std::string("ana@contoso.com")), Proof(token));

    const auto opened = rig.platform.playing_browser().opened();
    ASSERT_EQ(opened.size(), 1u);
    // The raw URL is searched as well, because the decoded parameters below no longer show that
    // the space was sent as a plus sign.
    EXPECT_NE(opened[0].find("&scope=openid+profile&"), std::string::npos);
    const auto authorization = authorization_parameters(opened[0]);
    // These three values differ from run to run, so they are read from the URL and put back into
    // the expected list. The whole list is compared, so a missing or additional parameter fails
    // the test.
    const auto redirect = field(authorization, "redirect_uri");
    const auto state = field(authorization, "state");
    const auto challenge = field(authorization, "code_challenge");
    // 32 bytes are 256 bits, which take 43 characters of six bits each in unpadded base64url.
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(authorization, (FormPairs{
                                 {"client_id", "client-1"},
                                 {"response_type", "code"},
                                 {"redirect_uri", redirect},
                                 {"response_mode", "query"},
                                 {"scope", "openid profile"},
                                 {"state", state},
                                 {"nonce", nonce},
                                 {"code_challenge", challenge},
                                 {"code_challenge_method", "S256"},
                                 {"prompt", "login"},
                                 {"max_age", "0"},
                                 {"claims", R"({"id_token":{"auth_time":{"essential":true}}})"},
                                 {"login_hint", "ana@contoso.com"},
                             }));
    const auto requests = rig.provider.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto verifier = field(requests[0], "code_verifier");
    EXPECT_EQ(requests[0], (FormPairs{{"client_id", "client-1"},
                                      {"scope", "openid profile"},
                                      {"code", "the-code"},
                                      {"redirect_uri", redirect},
                                      {"grant_type", "authorization_code"},
                                      {"code_verifier", verifier}}));
    // Ties the two requests together: the verifier sent with the code must hash to the challenge
    // the browser carried, or a provider that follows PKCE would refuse the exchange.
    EXPECT_EQ(sign_in::pkce_s256_challenge(verifier), challenge);
    // Nothing of the answer is stored; the saved session is as it was.
    EXPECT_EQ(rig.platform.memory_vault().changes(), changes);
    EXPECT_EQ(stored_refresh_token(rig.platform.memory_vault(), rig.config), "saved");
}

// One character short, one too many, and 43 characters with a last one outside the base64url
// alphabet. Such a nonce is refused before the browser opens, so the user is not asked to log in
// for a proof that could not be accepted.
TEST(Reauthentication, NonceMustBeCurrent) {
    for (const auto& bad : {nonce.substr(0, 42), nonce + "A", nonce.substr(0, 42) + "=",
                            nonce.substr(0, 42) + "+", nonce.substr(0, 42) + "/"}) {
        SCOPED_TRACE(bad);
        ReauthRig rig;
        EXPECT_EQ(rig.reauthenticate(bad), failed(verification_challenge_invalid_message));
        EXPECT_TRUE(rig.platform.playing_browser().opened().empty());
    }
}

// An unfit hint is dropped and the login goes on, unlike an unfit nonce, which ends it. Unfit here
// are 321 characters, an empty text, a line feed and the control character U+0085, which takes two
// bytes in UTF-8 and so needs more than a check for bytes below 0x20.
TEST(Reauthentication, LoginHintLeftOutWhenUnfit) {
    for (const auto& hint : {std::string(321, 'h'), std::string(), std::string("ana\n@x.y"),
                             std::string("ana\u0085@x.y")}) {
        SCOPED_TRACE(hint.size());
        ReauthRig rig;
        rig.provider.answer_with(
            {{200, proof_body(id_token_with(R"({"nonce":")" + nonce + R"("})"))}});
        EXPECT_TRUE(rig.reauthenticate(nonce, hint).has_value());
        const auto parameters =
            authorization_parameters(rig.platform.playing_browser().opened()[0]);
        EXPECT_EQ(field_count(parameters, "login_hint"), 0u);
        // The hint would follow the claims, as ForcedLoginGivesTheIdToken shows, so claims being
        // last confirms that nothing took its place.
        EXPECT_EQ(parameters.back().first, "claims");
    }
}

TEST(Reauthentication, ProofsThatAreRefused) {
    struct Case {
        std::string name;
        TokenAnswer answer;
        std::string_view error;
    };
    const auto with_nonce = id_token_with(R"({"nonce":")" + nonce + R"("})");
    const auto payload = segment(R"({"nonce":")" + nonce + R"("})");
    // The filler makes the token exactly 16385 bytes: header, payload, two dots and 16385 minus
    // those. Its nonce is right, so the size is what gets it refused.
    const std::string long_token =
        segment(R"({"alg":"x"})") + "." + payload + "." +
        std::string(16385 - payload.size() - segment(R"({"alg":"x"})").size() - 2, 'A');
    // A 302, a 400 or a declared length of 65537 ends as not completed; a 200 whose body has to be
    // read first ends as an invalid proof. In the first undeclared body the JSON around the token
    // and the padding takes 13 + 9 + 2 = 24 bytes, hence 65537 - token - 24 bytes of padding for a
    // body of 65537.
    const std::vector<Case> cases = {
        {"nonce off by one character",
         {200, proof_body(id_token_with(R"({"nonce":")" + nonce.substr(0, 42) + R"(B"})"))},
         verification_proof_invalid_message},
        {"no nonce",
         {200, proof_body(id_token_with(R"({"sub":"x"})"))},
         verification_proof_invalid_message},
        {"nonce a number",
         {200, proof_body(id_token_with(R"({"nonce":43})"))},
         verification_proof_invalid_message},
        {"two segments", {200, proof_body("a." + payload)}, verification_proof_invalid_message},
        {"four segments", {200, proof_body(with_nonce + ".d")}, verification_proof_invalid_message},
        {"empty segment",
         {200, proof_body("." + payload + ".c")},
         verification_proof_invalid_message},
        {"padding in a segment",
         {200, proof_body("a=." + payload + ".c")},
         verification_proof_invalid_message},
        {"16385 bytes", {200, proof_body(long_token)}, verification_proof_invalid_message},
        {"id_token twice",
         {200, R"({"id_token":")" + with_nonce + R"(","id_token":")" + with_nonce + R"("})"},
         verification_proof_invalid_message},
        {"id_token not a string", {200, R"({"id_token":1})"}, verification_proof_invalid_message},
        {"not JSON", {200, "<html>"}, verification_proof_invalid_message},
        {"undeclared body of 65537 bytes",
         {200,
          R"({"id_token":")" + with_nonce + R"(","pad":")" +
              std::string(65537 - with_nonce.size() - 24, 'p') + R"("})",
          {},
          0ms},
         verification_proof_invalid_message},
        {"undeclared body far above the limit",
         {200,
          R"({"id_token":")" + with_nonce + R"(","pad":")" + std::string(200000, 'p') + R"("})",
          {},
          0ms},
         verification_proof_invalid_message},
        {"declared length of 65537",
         {200, std::string(65537, ' ')},
         verification_not_completed_message},
        {"400", {400, R"({"error":"invalid_grant"})"}, verification_not_completed_message},
        {"302",
         {302, proof_body(with_nonce), {{"Location", "https://x.example/"}}},
         verification_not_completed_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReauthRig rig;
        auto answer = c.answer;
        // The case name decides how the body is sent: chunked transfer declares no length, so the
        // limit must be noticed while reading. Renaming a case that starts with "undeclared"
        // changes what it tests.
        answer.chunked = c.name.starts_with("undeclared");
        rig.provider.answer_with({answer});
        EXPECT_EQ(rig.reauthenticate(), failed(c.error));
    }
}

TEST(Reauthentication, FailuresAroundTheProvider) {
    struct Case {
        std::string name;
        std::function<void(ReauthRig&)> arrange;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"browser cannot be started",
         [](ReauthRig& r) { r.platform.playing_browser().fail_launches(); },
         verification_browser_failed_message},
        {"HTTPS client cannot be built", [](ReauthRig& r) { r.platform.fail_client_builds(); },
         verification_client_unprepared_message},
        {"provider answers too late",
         [](ReauthRig& r) {
             // The provider holds its whole answer back for 1500 ms against a limit of 300 ms, so
             // the request itself times out.
             r.platform.cut_timeouts_to(300ms);
             r.provider.answer_with({{200, "{}", {}, 1500ms}});
         },
         verification_provider_unreachable_message},
        {"proof arrives too late",
         [](ReauthRig& r) {
             r.platform.cut_timeouts_to(300ms);
             // Here the delay applies to the body alone: the status arrives within the limit and
             // the reading of the proof times out, which has a text of its own.
             TokenAnswer answer{200, proof_body(id_token_with(R"({"nonce":")" + nonce + R"("})"))};
             answer.chunked = true;
             answer.body_delay = 1500ms;
             r.provider.answer_with({answer});
         },
         verification_proof_unread_message},
        {"sign-out while the provider answers",
         [](ReauthRig& r) {
             TokenAnswer answer{200, proof_body(id_token_with(R"({"nonce":")" + nonce + R"("})"))};
             answer.while_answering = [&r] {
                 r.fixture.guards.generation.advance();
             };
             r.provider.answer_with({answer});
         },
         account_storage::account_session_changed_message},
        {"storage mutex poisoned",
         [](ReauthRig& r) {
             // The guard is released when this function returns, so the call finds the mutex
             // poisoned rather than held.
             auto guard = r.fixture.guards.storage_mutex.lock();
             guard->poison();
         },
         account_storage::storage_unavailable_message},
        {"configuration refused", [](ReauthRig& r) { r.config.authority = "http://x/"; },
         sign_in::oidc_config_invalid_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReauthRig rig;
        c.arrange(rig);
        EXPECT_EQ(rig.reauthenticate(), failed(c.error));
    }
}

TEST(Reauthentication, NoListenerNoVerification) {
    ReauthRig rig;
    Proof result;
    {
        // The rig is built first because its provider needs descriptors too. Inside this block
        // none is free, so the listener for the browser's callback cannot be opened; the block
        // ends before the results are checked.
        NoFreeDescriptors exhausted;
        result = rig.reauthenticate();
    }
    EXPECT_EQ(result, failed(verification_callback_unavailable_message));
    EXPECT_TRUE(rig.platform.playing_browser().opened().empty());
}

TEST(Reauthentication, ConfiguredScopeIsNotUsed) {
    ReauthRig rig;
    // A scope that would be refused is replaced before the check.
    rig.config.scope = "bad\tscope";
    rig.provider.answer_with({{200, proof_body(id_token_with(R"({"nonce":")" + nonce + R"("})"))}});
    EXPECT_TRUE(rig.reauthenticate().has_value());
}

TEST(Reauthentication, SignOutWhileTheBrowserIsOpen) {
    ReauthRig rig;
    rig.platform.playing_browser().set_script(stays_away());
    // The rig is declared before the future on purpose: the destructor of a future from std::async
    // waits for its task, so even a failed assertion below leaves the rig alive until the call has
    // ended.
    auto running = std::async(std::launch::async, [&] { return rig.reauthenticate(); });
    ASSERT_TRUE(rig.platform.playing_browser().wait_for_opens(1));
    // An open browser means the call has already read its generation, so this advance is seen as a
    // change. No callback will come, and the call must end by noticing it.
    rig.fixture.guards.generation.advance();
    EXPECT_EQ(running.get(), failed(account_storage::account_session_changed_message));
    EXPECT_TRUE(rig.provider.token_requests().empty());
}

}  // namespace
}  // namespace yelt::oidc
