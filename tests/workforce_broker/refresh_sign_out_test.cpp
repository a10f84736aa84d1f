/*
 * Runs session refresh and sign-out against a scripted broker and a test vault, both supplied by
 * BrokerTest. A case sets up three things that may disagree: the state in memory, the token saved
 * in the vault and the broker's replies. It then makes a call and checks the requests sent, the
 * saved token and the state left behind. pending_refresh records a recoverable request whose
 * outcome is still open, and unsaved_grant a grant that has not reached the vault. Token letters
 * follow a pattern: O is the old token, N the newly granted one and W one saved by another window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "account_storage/session_lock.hpp"
#include "broker_fixture.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/refresh_proof.hpp"
#include "workforce_broker/session_refresh.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker::testing {
namespace {

// Has neither recovery nor binding key, which counts as false for both, so refreshes go to the
// plain "refresh" route.
const Json all_providers = {{"google", true}, {"email", true}, {"microsoft", false}};

// Recovery moves refreshes to "refresh-recoverable"; binding adds the expected session id to a
// request when that id is known.
Json providers_with(bool recovery, bool binding) {
    auto answer = all_providers;
    answer["refreshRecovery"] = recovery;
    answer["refreshSessionBinding"] = binding;
    return answer;
}

class RefreshTest : public BrokerTest {
  protected:
    // By default the broker has no recovery, grants token N for session_one and accepts a
    // sign-out, so a case states only what differs. Several tests call this again in their loops
    // to put these replies back.
    void SetUp() override {
        BrokerTest::SetUp();
        server.on("providers", json_reply(all_providers));
        grant_with(refresh_token('N'), session_one);
        server.on("signout", json_reply(Json::object()));
    }
    // The broker's refresh routes answer with a grant of `token` for the session.
    void grant_with(const std::string& token, const std::string& session) {
        // Both routes share one reply, so a case that turns recovery on needs no second grant. The
        // expiry is 10 minutes ahead, within the 15 minutes a grant may last.
        auto grant = json_reply(grant_json(access_token_for(session), token, start_ms + 600'000));
        server.on("refresh", grant);
        server.on("refresh-recoverable", grant);
    }
    // A session in memory with `token`, obtained and expiring at the given offsets from now,
    // and the same token saved.
    void signed_in(const std::string& token, std::int64_t obtained = 0,
                   std::int64_t expires = 600'000) {
        // Leaves vault and memory in agreement. To make them differ, a test calls save_token or
        // removes the entry after this, not before.
        save_token(token);
        change_state([&](BrokerState& s) {
            // The expiry comes before the time obtained, the reverse of this helper's parameters;
            // both are integers, so swapping them would still compile.
            s.session = BrokerSession{access_token_for(session_one), token, session_one,
                                      start_ms + expires, start_ms + obtained};
        });
    }
    // There are three results: an error, success with an empty optional when nobody is signed in,
    // and success with a session. Tests therefore check both result and *result.
    std::expected<std::optional<WorkforceSession>, sign_in::AuthError> refresh(bool force = false) {
        auto api = transport();
        return refresh_broker_session(broker, api, store, force, clock);
    }
    std::expected<void, sign_in::AuthError> sign_out() {
        auto api = transport();
        return sign_out_broker_session(broker, api, store, clock);
    }
    // A transport to a port where nothing listens: every request fails in transport.
    BrokerTransport unreachable() {
        // The sleeper does nothing, so the retries of a failed connection cost no waiting time.
        return BrokerTransport("https://127.0.0.1:1", server.client_factory(),
                               [](std::chrono::milliseconds) {});
    }
    // Lists the tokens in the order they were sent. A sign-out request without a token appears as
    // an empty string and still shows up in a comparison.
    std::vector<std::string> revoked() {
        std::vector<std::string> tokens;
        for (const auto& request : server.received()) {
            if (request.route == "signout") {
                tokens.push_back(request.body.value("refreshToken", ""));
            }
        }
        return tokens;
    }
};

TEST(RefreshProof, KnownAnswerAndRequestRecord) {
    const std::string token(43, 'A');
    // Pins the proof for one token, so a change in its derivation shows up here. Recoverable
    // requests send this text as their nonce.
    EXPECT_EQ(refresh_request_proof(token), "lXEu8Z9CgrRcFH6laB63YUqEtnFYuQvHTuakNaNViog");
    // The session id is recorded only when binding is on and an id is known; without either one
    // the request is unbound.
    EXPECT_EQ(pending_refresh_request(token, true, session_one).expected_session_id, session_one);
    EXPECT_EQ(pending_refresh_request(token, false, session_one).expected_session_id, std::nullopt);
    EXPECT_EQ(pending_refresh_request(token, true, std::nullopt).expected_session_id, std::nullopt);
}

TEST_F(RefreshTest, FreshSessionIsAnsweredFromMemory) {
    struct Case {
        std::string name;
        std::int64_t obtained;
        std::int64_t expires;
        bool force;
        bool flagged;
        bool sent;
    };
    // Memory answers while the session is less than 14 minutes old and has more than a minute
    // left. The first row is one millisecond inside both limits, 839'999 of 840'000 ms old and
    // 60'001 ms left; the next two rows each step onto one limit. Force or the flag sends a
    // request even for a new session.
    const std::vector<Case> cases = {
        {"fresh", -839'999, 60'001, false, false, false},
        {"14 minutes old", -840'000, 60'001, false, false, true},
        {"a minute left", -839'999, 60'000, false, false, true},
        {"forced", 0, 600'000, true, false, true},
        {"refresh required", 0, 600'000, false, true, true},
    };
    for (const auto& c : cases) {
        // Puts token O back each time, since a case that sent a request left N in the vault.
        signed_in(refresh_token('O'), c.obtained, c.expires);
        change_state([&](BrokerState& s) { s.refresh_required = c.flagged; });
        // The server's log runs on through all cases, so each one is measured by the difference.
        auto before = server.count("refresh");
        auto result = refresh(c.force);
        ASSERT_TRUE(result && *result) << c.name;
        EXPECT_EQ(server.count("refresh") - before, c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(saved_token(), c.sent ? refresh_token('N') : refresh_token('O')) << c.name;
        EXPECT_FALSE(state().refresh_required) << c.name;
        if (c.sent) {
            // Without recovery the body holds the token alone, with no nonce or session id.
            EXPECT_EQ(server.received().back().body_text,
                      R"({"refreshToken":")" + refresh_token('O') + R"("})")
                << c.name;
        }
    }
}

// The stages build on one another: an empty start, a session restored from the vault alone, and
// then that session with its saved token removed.
TEST_F(RefreshTest, WhatIsSavedDecidesWithoutASession) {
    // Nothing anywhere: no sign-in, nothing sent.
    auto none = refresh();
    ASSERT_TRUE(none);
    // Not being signed in is an empty success and not an error.
    EXPECT_FALSE(*none);
    EXPECT_TRUE(server.received().empty());

    // After a restart the saved token brings the session back.
    save_token(refresh_token('O'));
    auto restored = refresh();
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ((*restored)->access_token, access_token_for(session_one));
    EXPECT_EQ(saved_token(), refresh_token('N'));
    EXPECT_EQ(server.routes(), (std::vector<std::string>{"providers", "refresh"}));

    // A session whose saved token is gone cannot be refreshed.
    ASSERT_TRUE(session_entry().remove());
    // Forced, because the session restored a moment ago would otherwise be answered from memory
    // without looking for the saved token.
    EXPECT_EQ(refresh(true),
              std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)));
    // From here on an unforced call may not answer from memory either.
    EXPECT_TRUE(state().refresh_required);
}

TEST_F(RefreshTest, FailuresThatAreNotTransientStopAnswersFromMemory) {
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: the broker cannot be reached
        bool flagged;
    };
    // A 4xx status sets the flag, except 408 and 429, which may pass with time; so does a 200
    // whose grant is unusable. 5xx statuses and an unreachable broker leave it clear, and the
    // session in memory goes on being used.
    const std::vector<Case> cases = {
        {"401 rejection", code_reply(401, "AUTH_VERIFICATION_FAILED"), true},
        {"400", Reply{400, "{}"}, true},
        {"499", Reply{499, "{}"}, true},
        {"invalid grant", json_reply(Json::object()), true},
        {"408", Reply{408, "{}"}, false},
        {"429", code_reply(429, "AUTH_RATE_LIMITED"), false},
        {"500", Reply{500, "{}"}, false},
        {"503", Reply{503, "{}"}, false},
        {"unreachable", std::nullopt, false},
    };
    for (const auto& c : cases) {
        signed_in(refresh_token('O'));
        change_state([](BrokerState& s) { s.refresh_required = false; });
        if (c.reply) {
            server.on("refresh", *c.reply);
        }
        auto api = c.reply ? transport() : unreachable();
        ASSERT_FALSE(refresh_broker_session(broker, api, store, true, clock)) << c.name;
        EXPECT_EQ(state().refresh_required, c.flagged) << c.name;
        // The second call is unforced and the session is new, so only the flag can cause a
        // request. Its result does not matter here, just whether the broker was asked.
        auto before = server.count("refresh");
        (void)refresh();
        EXPECT_EQ(server.count("refresh") - before, c.flagged ? 1u : 0u) << c.name;
        // A failed refresh leaves the vault alone, so the old token is there for the next try.
        EXPECT_EQ(saved_token(), refresh_token('O')) << c.name;
    }
}

// Memory holds O while the vault holds W. Only a bound request lets the broker confirm that W
// belongs to the same session, and that takes both the binding setting and a known session id.
// With either one missing the refresh stops before any refresh request is sent.
TEST_F(RefreshTest, SavedTokenOfAnotherSessionNeedsBinding) {
    struct Case {
        bool binding;
        bool session_id;
        bool refreshed;
    };
    for (const auto& c :
         {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        signed_in(refresh_token('O'));
        if (!c.session_id) {
            change_state([](BrokerState& s) { s.session->session_id.reset(); });
        }
        save_token(refresh_token('W'));  // another window rotated it
        server.on("providers", json_reply(providers_with(true, c.binding)));
        auto before = server.count("refresh-recoverable");
        auto result = refresh(true);
        EXPECT_EQ(result.has_value(), c.refreshed) << c.binding << c.session_id;
        EXPECT_EQ(server.count("refresh-recoverable") - before, c.refreshed ? 1u : 0u);
        if (c.refreshed) {
            // The request uses W and the proof made from W, with the session id taken from memory.
            EXPECT_EQ(server.received().back().body,
                      (Json{{"expectedSessionId", session_one},
                            {"nonce", refresh_request_proof(refresh_token('W'))},
                            {"refreshToken", refresh_token('W')}}));
            EXPECT_EQ(saved_token(), refresh_token('N'));
        } else {
            EXPECT_EQ(
                result,
                std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)));
            // On refusal the other window's token has to stay in the vault.
            EXPECT_EQ(saved_token(), refresh_token('W'));
        }
    }
}

TEST_F(RefreshTest, InterruptedRecoverableRefreshIsSentAgainUnchanged) {
    signed_in(refresh_token('O'));
    server.on("providers", json_reply(providers_with(true, false)));
    // A 500 is not retried by the transport and does not tell whether the broker acted on the
    // request, so the request stays recorded as pending.
    server.on("refresh-recoverable", Reply{500, "{}"});
    ASSERT_FALSE(refresh(true));
    ASSERT_TRUE(state().pending_refresh);
    grant_with(refresh_token('N'), session_one);
    // Unforced, and the session is still new, yet a request goes out: an open pending refresh
    // comes before an answer from memory.
    auto second = refresh();
    ASSERT_TRUE(second && *second);
    auto requests = server.received();
    // "providers" appears once, so the second attempt works from the recorded request without
    // asking for the settings again.
    ASSERT_EQ(server.routes(), (std::vector<std::string>{"providers", "refresh-recoverable",
                                                         "refresh-recoverable"}));
    // Compares the raw text, because the repeat must match the first request byte for byte.
    EXPECT_EQ(requests[1].body_text, requests[2].body_text);
    EXPECT_EQ(requests[1].body, (Json{{"nonce", refresh_request_proof(refresh_token('O'))},
                                      {"refreshToken", refresh_token('O')}}));
    EXPECT_FALSE(state().pending_refresh);
    EXPECT_EQ(saved_token(), refresh_token('N'));
}

TEST_F(RefreshTest, BoundRequestTakesOnlyAGrantForItsSession) {
    // The session in memory is session_two, whose id has letters.
    std::string upper_session_two = session_two;
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can have.
    std::ranges::transform(upper_session_two, upper_session_two.begin(),
                           [](unsigned char c) { return std::toupper(c); });
    struct Case {
        std::string name;
        bool binding;
        std::string access;
        bool accepted;
    };
    // The grant's session id is compared as exact text, so the same id in upper case is refused
    // although it is the same UUID. A token without a jti is refused for a bound request, but
    // accepted for an unbound one, which has nothing to compare.
    const std::vector<Case> cases = {
        {"same session", true, access_token_for(session_two), true},
        {"another session", true, access_token_for(session_one), false},
        {"same id in upper case", true, access_token_for(upper_session_two), false},
        {"no jti", true, access_token(Json{{"sub", "member"}}), false},
        {"no jti, unbound", false, access_token(Json{{"sub", "member"}}), true},
    };
    for (const auto& c : cases) {
        signed_in(refresh_token('O'));
        // The access token from signed_in names session_one, so the cases show that the stored id
        // is what counts and not the old token.
        change_state([](BrokerState& s) { s.session->session_id = session_two; });
        server.on("providers", json_reply(providers_with(true, c.binding)));
        auto grant = json_reply(grant_json(c.access, refresh_token('N'), start_ms + 600'000));
        server.on("refresh-recoverable", grant);
        auto result = refresh(true);
        if (c.accepted) {
            EXPECT_TRUE(result) << c.name;
            EXPECT_EQ(saved_token(), refresh_token('N')) << c.name;
        } else {
            EXPECT_EQ(
                result,
                std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)))
                << c.name;
            // A refused grant is not stored; the vault keeps O.
            EXPECT_EQ(saved_token(), refresh_token('O')) << c.name;
        }
        // The pending record goes in both outcomes, so a request answered for the wrong session is
        // not repeated.
        EXPECT_FALSE(state().pending_refresh) << c.name;
    }
}

// A request bound to the session that the broker rejects is sent once more, for the token that
// another window saved meanwhile, under the same expected session.
TEST_F(RefreshTest, RejectedBoundRequestIsSentAgainForTheTokenSavedMeanwhile) {
    const auto o = refresh_token('O');
    const auto w = refresh_token('W');
    const auto grant = json_reply(
        grant_json(access_token_for(session_one), refresh_token('N'), start_ms + 600'000));
    const auto rejection = code_reply(401, "AUTH_VERIFICATION_FAILED");
    struct Case {
        std::string name;
        bool bound;
        std::string saved;
        Reply second;
        std::string error;  // the failure's code; empty for success
        std::size_t sends;
        std::optional<PendingRefresh> pending_after;
        std::string saved_after;
    };
    // The second send needs three things: a bound request, a rejection, and a saved token other
    // than the one sent. With the vault still at O, or without binding, the rejection is final
    // after one send. A second rejection ends the call and clears the pending record, while a 500
    // leaves a record for W that the next call can repeat.
    const std::vector<Case> cases = {
        {"vault rotated", true, w, grant, "", 2, std::nullopt, refresh_token('N')},
        {"vault unchanged", true, o, grant, "AUTH_VERIFICATION_FAILED", 1, std::nullopt, o},
        {"unbound", false, w, grant, "AUTH_VERIFICATION_FAILED", 1, std::nullopt, w},
        {"second rejected", true, w, rejection, "AUTH_VERIFICATION_FAILED", 2, std::nullopt, w},
        {"second fails otherwise", true, w, Reply{500, "{}"}, "AUTH_UNAVAILABLE", 2,
         pending_refresh_request(w, true, session_one), w},
    };
    for (const auto& c : cases) {
        signed_in(o);
        save_token(c.saved);
        change_state([&](BrokerState& s) {
            // Planting the record makes the refresh start from it, which is why no "providers"
            // request is expected below.
            s.pending_refresh = pending_refresh_request(o, c.bound, session_one);
        });
        // Replies by the token received: O is rejected and another token gets the case's second
        // reply. The handler refers to the current case, so the next pass has to replace it before
        // sending anything.
        server.on("refresh-recoverable", [&](const Json& body) {
            return body.value("refreshToken", "") == o ? rejection : c.second;
        });
        auto before = server.received().size();
        auto result = refresh();
        EXPECT_EQ(result ? "" : result.error().code, c.error) << c.name;
        auto requests = server.received();
        // Drops the requests of earlier cases, so that requests[1] is this case's second send.
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(requests.size(), c.sends) << c.name;
        for (const auto& request : requests) {
            EXPECT_EQ(request.route, "refresh-recoverable") << c.name;
        }
        if (c.sends == 2) {
            EXPECT_EQ(requests[1].body, (Json{{"expectedSessionId", session_one},
                                              {"nonce", refresh_request_proof(w)},
                                              {"refreshToken", w}}))
                << c.name;
        }
        EXPECT_EQ(state().pending_refresh, c.pending_after) << c.name;
        EXPECT_EQ(saved_token(), c.saved_after) << c.name;
    }
}

// Another window changed the saved session: the grant this one holds is dropped with its pending
// refresh, and the vault keeps what the other window saved.
TEST_F(RefreshTest, GrantIsDroppedWhenAnotherWindowChangedTheSavedSession) {
    const auto o = refresh_token('O');
    const auto w = refresh_token('W');
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // In the first case the vault has already moved to W when the call starts. In the second it
    // still holds O at the start and changes while the broker is answering, so the check has to be
    // made at the time of storing.
    const std::vector<Case> cases = {
        {"stored grant",
         [&] {
             save_token(w);
             change_state([&](BrokerState& s) {
                 // The last field is the token this grant replaces. The grant may be stored only
                 // while the vault still holds that token; here it holds W.
                 s.unsaved_grant = UnsavedGrant{access_token_for(session_one), refresh_token('N'),
                                                start_ms + 600'000, o};
                 s.pending_refresh = pending_refresh_request(o, false, std::nullopt);
             });
         }},
        {"new grant",
         [&] {
             server.on("providers", json_reply(providers_with(true, false)));
             server.on("refresh-recoverable", [&](const Json&) {
                 // Writes W after O was chosen for the request and before N can be stored. EXPECT
                 // is used because the ASSERT macros cannot return from a lambda that returns a
                 // value.
                 EXPECT_TRUE(session_entry().write(w));
                 return json_reply(grant_json(access_token_for(session_one), refresh_token('N'),
                                              start_ms + 600'000));
             });
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        signed_in(o);
        c.arrange();
        EXPECT_EQ(refresh(true),
                  std::unexpected(sign_in::local_auth_error(sign_in::catalogue::session_changed)))
            << c.name;
        EXPECT_FALSE(state().unsaved_grant) << c.name;
        EXPECT_FALSE(state().pending_refresh) << c.name;
        EXPECT_EQ(saved_token(), w) << c.name;
    }
}

// A grant that could not be stored is stored first next time; it is answered only while more than
// a minute remains, otherwise its token is refreshed at once.
TEST_F(RefreshTest, StoredGrantNearItsExpiryIsRefreshedAgain) {
    struct Case {
        std::int64_t left;
        std::vector<std::string> routes;
        std::string saved_after;
    };
    // With 60'001 ms left, N is stored and answered without a request. With 60'000 ms left, N is
    // stored and then used for a refresh, which brings M.
    const std::vector<Case> cases = {
        {60'001, {}, refresh_token('N')},
        {60'000, {"providers", "refresh"}, refresh_token('M')},
    };
    for (const auto& c : cases) {
        SetUp();
        signed_in(refresh_token('O'));
        // The broker grants M here, so that a token from the broker can be told apart from N,
        // which was already waiting in memory.
        grant_with(refresh_token('M'), session_one);
        change_state([&](BrokerState& s) {
            s.unsaved_grant = UnsavedGrant{access_token_for(session_one), refresh_token('N'),
                                           start_ms + c.left, refresh_token('O')};
        });
        auto before = server.received().size();
        auto result = refresh();
        ASSERT_TRUE(result && *result) << c.left;
        auto routes = server.routes();
        EXPECT_EQ(std::vector<std::string>(routes.begin() + before, routes.end()), c.routes)
            << c.left;
        if (!c.routes.empty() && server.received().size() > before) {
            // The request must carry N and not O, which shows that the waiting grant was taken up
            // before the refresh.
            EXPECT_EQ(server.received().back().body.value("refreshToken", ""), refresh_token('N'))
                << c.left;
        }
        EXPECT_EQ(saved_token(), c.saved_after) << c.left;
        EXPECT_FALSE(state().unsaved_grant) << c.left;
    }
}

TEST_F(RefreshTest, GrantTheVaultRefusedIsStoredFirstNextTime) {
    signed_in(refresh_token('O'));
    {
        // Another copy of the program takes the saved session's lock file while the broker
        // answers, so the new token cannot be stored.
        std::optional<platform::LockFile> held;
        // The lock is declared outside the handler so that it stays held after the reply, while
        // the refresh tries to store N. The handler refers to this local, so it must not run once
        // the block has ended; the later refresh sends nothing.
        server.on("refresh", [&](const Json&) {
            held = *account_storage::open_session_lock(storage, "account-session.lock");
            EXPECT_TRUE(account_storage::try_lock_session(*held));
            return json_reply(
                grant_json(access_token_for(session_one), refresh_token('N'), start_ms + 600'000));
        });
        EXPECT_EQ(refresh(true), std::unexpected(sign_in::storage_unavailable_error(
                                     "Secure sign-in storage is busy. Try again shortly.")));
    }
    // The broker has already issued N and the vault does not have it, so losing this copy would
    // lose the new token.
    ASSERT_TRUE(state().unsaved_grant);
    EXPECT_EQ(saved_token(), refresh_token('O'));
    auto requests = server.received().size();
    // With the lock released, the waiting grant is stored and answered without another request to
    // the broker.
    auto stored = refresh();
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(server.received().size(), requests);
    EXPECT_EQ(saved_token(), refresh_token('N'));
    EXPECT_FALSE(state().unsaved_grant);
}

TEST_F(RefreshTest, SignOutCases) {
    struct Case {
        std::string name;
        // Runs after the common reset, so it sees an empty state, an empty vault and the default
        // replies.
        std::function<void()> arrange;
        std::vector<std::string> routes;
        std::vector<std::string> revoked;
        std::optional<std::string> saved_after;
        // The failure as "CODE: message"; empty for success, which leaves the state empty.
        std::string error = {};
        // True when the call fails after a refresh has brought a new token; that token then lives
        // only in the unsaved grant.
        bool grant_kept = false;
        // True when a recoverable refresh has an open outcome and must remain repeatable.
        bool pending_kept = false;
    };
    const auto o = refresh_token('O');
    const auto n = refresh_token('N');
    const auto w = refresh_token('W');
    const std::string storage_unavailable =
        "SECURE_STORAGE_UNAVAILABLE: Secure sign-in storage is unavailable.";
    const std::string refused = "AUTH_UNAVAILABLE: Sign-in is unavailable. Try again.";
    // With recovery, sign-out first refreshes and then revokes the token it was granted; without
    // it, the known token is revoked directly. A 401 on that refresh makes it revoke O from
    // memory, but a 500 stops it with nothing revoked. The vault entry is deleted only if it
    // belongs to this session, so W survives. When a step fails, session and saved token stay.
    const std::vector<Case> cases = {
        {"nothing at all", [] {}, {}, {}, std::nullopt},
        {"session, nothing saved",
         [&] {
             signed_in(o);
             ASSERT_TRUE(session_entry().remove());
         },
         {"signout"},
         {o},
         std::nullopt},
        {"saved token, no recovery",
         [&] { signed_in(o); },
         {"providers", "signout"},
         {o},
         std::nullopt},
        {"saved token, recovery",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(providers_with(true, false)));
         },
         {"providers", "refresh-recoverable", "signout"},
         {n},
         std::nullopt},
        {"pending refresh, vault changed since",
         [&] {
             signed_in(o);
             save_token(w);
             change_state([&](BrokerState& s) {
                 // The open request for O is finished first, which yields N to revoke. W, saved
                 // since then, is left alone.
                 s.pending_refresh = pending_refresh_request(o, false, std::nullopt);
             });
         },
         {"refresh-recoverable", "signout"},
         {n},
         w},
        {"recovery rejected",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(providers_with(true, false)));
             server.on("refresh-recoverable", code_reply(401, "AUTH_VERIFICATION_FAILED"));
         },
         {"providers", "refresh-recoverable", "signout"},
         {o},
         std::nullopt},
        {"recovery fails otherwise",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(providers_with(true, false)));
             server.on("refresh-recoverable", Reply{500, "{}"});
         },
         {"providers", "refresh-recoverable"},
         {},
         o,
         "AUTH_UNAVAILABLE: Sign-in is unavailable. Try again.",
         false,
         true},
        {"unsaved grant, vault still old",
         [&] {
             signed_in(o);
             change_state([&](BrokerState& s) {
                 // The expiry of 0 is long past, yet N is still revoked: its access token may be
                 // useless, but its refresh token is what sign-out has to end. O is the token it
                 // replaced, so the vault entry counts as this session's and is removed.
                 s.unsaved_grant = UnsavedGrant{"a.b.c", n, 0, o};
             });
         },
         {"signout"},
         {n},
         std::nullopt},
        {"unsaved grant, vault already new",
         [&] {
             signed_in(o);
             save_token(n);
             change_state([&](BrokerState& s) {
                 // Same grant, but N had already reached the vault; an entry equal to the new
                 // token is removed as well.
                 s.unsaved_grant = UnsavedGrant{"a.b.c", n, 0, o};
             });
         },
         {"signout"},
         {n},
         std::nullopt},
        {"saved token of another session",
         [&] {
             signed_in(o);
             save_token(w);
         },
         {"providers"},
         {},
         w,
         "SIGN_IN_NEEDS_VERIFICATION: Sign-in needs verification. Try again."},
        {"saved token of another session, no session id",
         [&] {
             signed_in(o);
             save_token(w);
             change_state([](BrokerState& s) { s.session->session_id.reset(); });
             server.on("providers", json_reply(providers_with(true, true)));
         },
         {"providers"},
         {},
         w,
         "SIGN_IN_NEEDS_VERIFICATION: Sign-in needs verification. Try again."},
        {"saved token, bound recovery",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(providers_with(true, true)));
             // The broker grants only a request that names the session.
             server.on("refresh-recoverable", [](const Json& body) {
                 // A request without the expected session id gets a 400, so this case passes only
                 // if the refresh was bound.
                 if (body.value("expectedSessionId", "") != session_one) {
                     return Reply{400, "{}"};
                 }
                 return json_reply(grant_json(access_token_for(session_one), refresh_token('N'),
                                              start_ms + 600'000));
             });
         },
         {"providers", "refresh-recoverable", "signout"},
         {n},
         std::nullopt},
        {"another session's token rejected",
         [&] {
             signed_in(o);
             save_token(w);
             server.on("providers", json_reply(providers_with(true, true)));
             server.on("refresh-recoverable", code_reply(401, "AUTH_VERIFICATION_FAILED"));
         },
         {"providers", "refresh-recoverable", "signout"},
         {o},
         w},
        {"providers malformed",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(Json::array()));
         },
         {"providers"},
         {},
         o,
         refused},
        {"revocation refused",
         [&] {
             signed_in(o);
             server.on("signout", Reply{400, "{}"});
         },
         {"providers", "signout"},
         {o},
         o,
         refused},
        {"new token's revocation refused",
         [&] {
             signed_in(o);
             server.on("providers", json_reply(providers_with(true, false)));
             // The refresh succeeded, so N is the valid token while the vault still has O. N must
             // therefore be kept as an unsaved grant for the next attempt.
             server.on("signout", Reply{400, "{}"});
         },
         {"providers", "refresh-recoverable", "signout"},
         {n},
         o,
         refused,
         true},
        {"vault cannot be read",
         [&] {
             signed_in(o);
             // The vault is read before anything is sent, so a read failure ends sign-out with no
             // request made.
             vault.set_fault(test_support::MemoryVault::Operation::read,
                             platform::VaultError::unavailable);
         },
         {},
         {},
         o,
         storage_unavailable},
        {"vault cannot delete",
         [&] {
             signed_in(o);
             // The token has been revoked by the time the delete fails. The call still reports an
             // error and keeps the session, so the remaining entry is not forgotten.
             vault.set_fault(test_support::MemoryVault::Operation::remove,
                             platform::VaultError::unavailable);
         },
         {"providers", "signout"},
         {o},
         o,
         storage_unavailable},
    };
    for (const auto& c : cases) {
        SetUp();
        vault.clear_faults();
        // Each case starts with a sign-in under way, to prove below that sign-out drops it even
        // when the call itself fails.
        change_state([](BrokerState& s) {
            reset_broker_state(s);
            s.pending_sign_in = PendingSignIn{attempt_one, std::string(43, 'v'), 0, 0, false};
        });
        (void)session_entry().remove();
        c.arrange();
        // Counted after arrange, so that only what sign-out does is measured.
        auto before = server.received().size();
        auto revoked_before = revoked().size();
        // The number must rise with each sign-out, including one that fails or finds nothing to
        // do.
        auto generation = broker.generation.load();
        auto result = sign_out();
        EXPECT_EQ(result ? "" : result.error().code + ": " + result.error().message, c.error)
            << c.name;
        // Cleared before saved_token reads the vault, since a read fault would still be active
        // there.
        vault.clear_faults();
        auto routes = server.routes();
        EXPECT_EQ(std::vector<std::string>(routes.begin() + before, routes.end()), c.routes)
            << c.name;
        auto tokens = revoked();
        EXPECT_EQ(std::vector<std::string>(tokens.begin() + revoked_before, tokens.end()),
                  c.revoked)
            << c.name;
        EXPECT_EQ(saved_token(), c.saved_after) << c.name;
        auto after = state();
        // The session is kept exactly when sign-out fails, which leaves the user able to try
        // again.
        EXPECT_EQ(after.session.has_value(), !c.error.empty()) << c.name;
        EXPECT_EQ(after.unsaved_grant.has_value(), c.grant_kept) << c.name;
        EXPECT_EQ(after.pending_refresh.has_value(), c.pending_kept) << c.name;
        EXPECT_FALSE(after.pending_sign_in) << c.name;
        EXPECT_GT(broker.generation.load(), generation) << c.name;
    }
}

// Without an HTTP answer the status is 0. Nothing has been revoked, so both the session in memory
// and the saved token must remain for a later attempt.
TEST_F(RefreshTest, UnreachableBrokerKeepsTheSession) {
    signed_in(refresh_token('O'));
    auto api = unreachable();
    auto result = sign_out_broker_session(broker, api, store, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "AUTH_NETWORK_UNAVAILABLE");
    EXPECT_EQ(result.error().status, 0);
    EXPECT_TRUE(state().session);
    EXPECT_EQ(saved_token(), refresh_token('O'));
}

}  // namespace
}  // namespace yelt::workforce_broker::testing
