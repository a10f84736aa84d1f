/*
 * Exercises broker sign-in from start through finish or cancel, against a scripted broker server,
 * an in-memory vault and a clock the tests move by hand. A start leaves a pending attempt in the
 * broker state, a finish exchanges it for a grant whose refresh token goes to the vault and whose
 * session goes to the state, and a cancel forgets or undoes that. Tests script replies by route,
 * call the operations through the fixture's helpers, then check the returned value, the requests
 * received, the saved token and the state. A generation counter in the broker ties these together:
 * an operation that finds it moved gives up its result and answers that the sign-in was canceled.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "broker_fixture.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/session_refresh.hpp"
#include "workforce_broker/sign_in_cancel.hpp"
#include "workforce_broker/sign_in_finish.hpp"
#include "workforce_broker/sign_in_start.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker::testing {
namespace {

// 43 characters is accepted, while StartFailuresLeaveNoPendingSignIn shows 42 being refused before
// any request is sent.
const std::string verifier(43, 'v');
const std::string google_url =
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=yelt&state=s";

// Builds the expected error from its catalogue entry, so comparisons cover the whole error and not
// only its code.
sign_in::AuthError local(const sign_in::CatalogueEntry& entry) {
    return sign_in::local_auth_error(entry);
}

class SignInTest : public BrokerTest {
  protected:
    // Always sends the well-formed verifier, so a test that needs a malformed one has to call
    // start_broker_sign_in itself.
    std::expected<WorkforceSignInStart, sign_in::AuthError> start(
        std::string method = "email", std::optional<std::string> email = {}, bool routed = false) {
        auto api = transport();
        return start_broker_sign_in(broker, api,
                                    {std::move(method), std::move(email), routed, verifier}, clock);
    }
    // The result has three outcomes: an error, an empty optional when a Google attempt is not
    // verified yet, or a session. A test that expects a session must therefore check both the
    // outer and the inner value.
    std::expected<std::optional<WorkforceSession>, sign_in::AuthError> finish(
        const std::string& attempt, std::optional<std::string> code = "123456") {
        auto api = transport();
        return finish_broker_sign_in(broker, api, store, attempt, code, clock);
    }
    std::expected<void, sign_in::AuthError> cancel(std::optional<std::string> attempt = {}) {
        auto api = transport();
        return cancel_broker_sign_in(broker, api, store, attempt);
    }
    // The broker hands out attempt_one and, on exchange, a grant for session_one with `token`.
    void broker_grants(const std::string& token) {
        // Replaces whatever handlers these routes had. A test that scripts its own start answers
        // must call this after those starts, and one that wants a failing signout must set it
        // after this call.
        server.on("start", json_reply({{"id", attempt_one}, {"url", google_url}}));
        server.on("exchange",
                  json_reply(grant_json(access_token_for(session_one), token, start_ms + 600'000)));
        server.on("signout", json_reply(Json::object()));
    }
    // Lists the tokens in the order the signout requests arrived, over the whole life of the
    // server. A request without a refreshToken adds an empty string instead of being skipped, so
    // it still upsets an exact comparison.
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

// Compares the request text exactly, so key order counts: the keys are alphabetical. An empty
// email is left out, a 320-character one is sent whole, and routing appears for a routed email
// start but not for Google, even when routed is true.
TEST_F(SignInTest, StartBodies) {
    server.on("start", json_reply({{"id", attempt_one}, {"url", google_url}}));
    struct Case {
        std::string method;
        std::optional<std::string> email;
        bool routed;
        std::string body;
    };
    // The verifier sorts last among the keys, so this is the common tail of each expected body,
    // closing brace included.
    const std::string v = R"("verifier":")" + verifier + R"("})";
    // 308 characters plus the 12 of "@example.com" make 320; the check after the loop guards that
    // sum.
    const std::string long_email = std::string(308, 'm') + "@example.com";
    const std::vector<Case> cases = {
        {"email", "a@example.com", false,
         R"({"email":"a@example.com","method":"email","surface":"desktop",)" + v},
        {"email", "a@example.com", true,
         R"({"email":"a@example.com","method":"email","routing":"auto","surface":"desktop",)" + v},
        {"email", "", false, R"({"method":"email","surface":"desktop",)" + v},
        {"email", long_email, false,
         R"({"email":")" + long_email + R"(","method":"email","surface":"desktop",)" + v},
        {"google", std::nullopt, true, R"({"method":"google","surface":"desktop",)" + v},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(start(c.method, c.email, c.routed)) << c.body;
        EXPECT_EQ(server.received().back().body_text, c.body);
    }
    EXPECT_EQ(long_email.size(), 320u);
}

// A route in the answer counts only when an email start asked for routing. A route to google or
// microsoft then gives back just the method, with no attempt id even if the broker sent one,
// because the member has yet to start with that provider. In the other cases the id must be a
// UUID, and Google also needs an acceptable URL.
TEST_F(SignInTest, StartAnswers) {
    struct Case {
        std::string name;
        std::string method;
        bool routed;
        Json answer;
        std::expected<WorkforceSignInStart, sign_in::AuthError> result;
    };
    // Port 443 is the default for https, so the URL is accepted and comes back without the port.
    const std::string port_443 = "https://accounts.google.com:443/o/oauth2/v2/auth?x=1";
    const std::vector<Case> cases = {
        {"email attempt",
         "email",
         false,
         {{"id", attempt_one}},
         WorkforceSignInStart{"email", attempt_one, std::nullopt}},
        {"routed to microsoft",
         "email",
         true,
         {{"route", "microsoft"}, {"id", attempt_one}},
         WorkforceSignInStart{"microsoft", std::nullopt, std::nullopt}},
        {"routed to google",
         "email",
         true,
         {{"route", "google"}},
         WorkforceSignInStart{"google", std::nullopt, std::nullopt}},
        {"routed elsewhere",
         "email",
         true,
         {{"route", "email"}, {"id", attempt_one}},
         WorkforceSignInStart{"email", attempt_one, std::nullopt}},
        {"unrouted ignores route",
         "email",
         false,
         {{"route", "microsoft"}, {"id", attempt_one}},
         WorkforceSignInStart{"email", attempt_one, std::nullopt}},
        {"google ignores route",
         "google",
         true,
         {{"route", "microsoft"}, {"id", attempt_one}, {"url", google_url}},
         WorkforceSignInStart{"google", attempt_one, google_url}},
        {"google port 443",
         "google",
         false,
         {{"id", attempt_one}, {"url", port_443}},
         WorkforceSignInStart{"google", attempt_one,
                              "https://accounts.google.com/o/oauth2/v2/auth?x=1"}},
        {"id not UUID",
         "email",
         false,
         {{"id", "attempt-1"}},
         std::unexpected(local(sign_in::catalogue::start_invalid))},
        {"id missing", "email", false, Json::object(),
         std::unexpected(local(sign_in::catalogue::start_invalid))},
        {"google without url",
         "google",
         false,
         {{"id", attempt_one}},
         std::unexpected(local(sign_in::catalogue::google_start_unverified))},
    };
    for (const auto& c : cases) {
        server.on("start", json_reply(c.answer));
        // Plants an earlier attempt before each case. Without it, a failed or rerouted start that
        // forgot to clear the pending sign-in would go unnoticed.
        change_state([](BrokerState& s) {
            s.pending_sign_in = PendingSignIn{attempt_two, verifier, 0, 0, false};
        });
        auto result = start(c.method, std::nullopt, c.routed);
        EXPECT_EQ(result, c.result) << c.name;
        auto pending = state().pending_sign_in;
        // Only a started attempt is remembered; the earlier one is always gone.
        if (result && result->attempt_id) {
            ASSERT_TRUE(pending) << c.name;
            EXPECT_EQ(pending->attempt_id, attempt_one) << c.name;
            EXPECT_EQ(pending->google, c.method == "google") << c.name;
            EXPECT_EQ(pending->started_at_ms, start_ms) << c.name;
            // The attempt keeps the generation it was started under; finish compares it with the
            // broker's current one to tell whether something overtook it.
            EXPECT_EQ(pending->generation, broker.generation.load()) << c.name;
        } else {
            EXPECT_FALSE(pending) << c.name;
        }
    }
}

// The scheme must be https, the host must match in full though not in case, and the path must
// match exactly, so a trailing slash fails. User info, another port and a fragment are refused,
// even an empty fragment after a bare "#". A query is allowed.
TEST_F(SignInTest, GoogleAuthorizeUrlCheck) {
    struct Case {
        std::optional<std::string> url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {google_url, true},
        {"https://ACCOUNTS.google.com/o/oauth2/v2/auth", true},
        {"http://accounts.google.com/o/oauth2/v2/auth", false},
        {"https://accounts.google.com.evil.test/o/oauth2/v2/auth", false},
        {"https://evil.test/o/oauth2/v2/auth", false},
        {"https://accounts.google.com:8443/o/oauth2/v2/auth", false},
        {"https://user@accounts.google.com/o/oauth2/v2/auth", false},
        {"https://:pw@accounts.google.com/o/oauth2/v2/auth", false},
        {"https://accounts.google.com/o/oauth2/v2/auth/", false},
        {"https://accounts.google.com/o/oauth2/auth", false},
        {"https://accounts.google.com/o/oauth2/v2/auth#x", false},
        {"https://accounts.google.com/o/oauth2/v2/auth#", false},
        {"/o/oauth2/v2/auth", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto checked = check_google_authorize_url(c.url);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.url.value_or("(none)");
        if (!checked) {
            EXPECT_EQ(checked.error(), local(sign_in::catalogue::google_start_unverified));
        }
    }
}

// A failed start still clears both the earlier attempt and any deferred error, whether it was
// refused locally or by the broker.
TEST_F(SignInTest, StartFailuresLeaveNoPendingSignIn) {
    struct Case {
        std::string name;
        std::string verifier;
        Reply reply;
        std::optional<std::string> code;
    };
    // The second verifier is 43 characters long, so its length is fine and only the "=" can be
    // what gets it refused.
    const std::vector<Case> cases = {
        {"short verifier", std::string(42, 'v'), json_reply({{"id", attempt_one}}),
         std::string(sign_in::codes::start_invalid)},
        {"verifier with =", std::string(42, 'v') + "=", json_reply({{"id", attempt_one}}),
         std::string(sign_in::codes::start_invalid)},
        {"broker code", verifier, code_reply(429, "AUTH_RATE_LIMITED"), "AUTH_RATE_LIMITED"},
        {"broker email check", verifier, code_reply(422, "AUTH_EMAIL_INVALID"),
         "AUTH_EMAIL_INVALID"},
    };
    for (const auto& c : cases) {
        server.on("start", c.reply);
        change_state([](BrokerState& s) {
            s.pending_sign_in = PendingSignIn{attempt_two, verifier, 0, 0, false};
            s.deferred_error = sign_in::local_auth_error(sign_in::catalogue::storage_job_failed);
        });
        // Calls the operation directly because the start helper would put in the good verifier.
        auto api = transport();
        auto result =
            start_broker_sign_in(broker, api, {"email", std::nullopt, false, c.verifier}, clock);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_FALSE(state().pending_sign_in) << c.name;
        EXPECT_FALSE(state().deferred_error) << c.name;
    }
    // The malformed verifiers never reached the broker.
    EXPECT_EQ(server.count("start"), 2u);
}

// Follows one attempt through start and finish, checking that the returned session, the exchange
// body, the vault and the broker state agree. No token was saved beforehand, so nothing may be
// revoked.
TEST_F(SignInTest, EmailSignInEndToEnd) {
    const auto token = refresh_token('N');
    broker_grants(token);
    auto started = start("email", "a@example.com");
    ASSERT_TRUE(started);
    auto finished = finish(attempt_one, "123456");
    ASSERT_TRUE(finished);
    ASSERT_TRUE(*finished);
    EXPECT_EQ(**finished, (WorkforceSession{access_token_for(session_one), start_ms + 600'000}));
    EXPECT_EQ(server.received().back().body_text, R"({"code":"123456","id":")" + attempt_one +
                                                      R"(","verifier":")" + verifier + R"("})");
    EXPECT_EQ(saved_token(), token);
    auto after = state();
    EXPECT_FALSE(after.pending_sign_in);
    EXPECT_EQ(after.finished_attempt_id, attempt_one);
    ASSERT_TRUE(after.session);
    EXPECT_EQ(after.session->session_id, session_one);
    EXPECT_EQ(after.session->obtained_at_ms, start_ms);
    EXPECT_TRUE(revoked().empty());

    // A repeat answers the same session without asking the broker.
    auto requests = server.received().size();
    // Leaving out the code is deliberate. A pending email attempt would be refused without one, so
    // success here shows the answer comes from the remembered finished attempt and its session.
    auto again = finish(attempt_one, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *finished);
    EXPECT_EQ(server.received().size(), requests);
}

// None of these cases may save a token or install a session. They differ in whether the attempt
// survives for another try and whether the broker is asked at all: local refusals send no
// exchange, and only expiry drops the attempt.
TEST_F(SignInTest, FinishRefusals) {
    struct Case {
        std::string name;
        bool google;
        // How long ago the attempt started. The limit is inclusive: 600,000 ms is already expired,
        // while 599,999 ms still reaches the broker.
        std::int64_t age_ms;
        std::string attempt;
        std::optional<std::string> code;
        Reply exchange;
        // The failure, or none for a null answer.
        std::optional<sign_in::AuthError> error;
        bool pending_after;
        std::size_t exchanges;
    };
    auto grant = json_reply(
        grant_json(access_token_for(session_one), refresh_token('N'), start_ms + 600'000));
    const std::vector<Case> cases = {
        {"unknown attempt", false, 0, attempt_two, "1", grant,
         local(sign_in::catalogue::attempt_missing), true, 0},
        {"email without code", false, 0, attempt_one, std::nullopt, grant,
         local(sign_in::catalogue::email_code_required), true, 0},
        {"google with code", true, 0, attempt_one, "1", grant,
         local(sign_in::catalogue::email_code_required), true, 0},
        {"google at 10 minutes", true, 600'000, attempt_one, std::nullopt, grant,
         local(sign_in::catalogue::google_attempt_expired), false, 0},
        {"google not yet verified", true, 599'999, attempt_one, std::nullopt,
         code_reply(401, "AUTH_VERIFICATION_FAILED"), std::nullopt, true, 1},
        {"email code rejected", false, 0, attempt_one, "1",
         code_reply(401, "AUTH_VERIFICATION_FAILED"),
         sign_in::api_auth_error("AUTH_VERIFICATION_FAILED", 401,
                                 "Verification failed or expired. Try again.", ""),
         true, 1},
        {"google rejected with 400", true, 0, attempt_one, std::nullopt,
         code_reply(400, "AUTH_VERIFICATION_FAILED"),
         sign_in::api_auth_error("AUTH_VERIFICATION_FAILED", 400,
                                 "Verification failed or expired. Try again.", ""),
         true, 1},
        {"grant invalid", false, 0, attempt_one, "1",
         json_reply(grant_json("a.b", refresh_token('N'), start_ms + 600'000)),
         local(sign_in::catalogue::grant_invalid), true, 1},
    };
    for (const auto& c : cases) {
        server.on("exchange", c.exchange);
        // The server's count runs on across cases, so each case compares against the count from
        // just before its own finish.
        auto exchanges_before = server.count("exchange");
        change_state([&](BrokerState& s) {
            // Uses the current generation; with any other one, finish would answer that the
            // sign-in was canceled before reaching the check under test.
            s.pending_sign_in = PendingSignIn{attempt_one, verifier, start_ms - c.age_ms,
                                              broker.generation.load(), c.google};
        });
        auto result = finish(c.attempt, c.code);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            auto error = result.error();
            // Blanks the id only when there is one, to match the empty id in the expected error.
            // Creating one here would hide an error that lacks it.
            if (error.request_id) {
                error.request_id = "";  // each request names its own
            }
            EXPECT_EQ(error, *c.error) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name;
            EXPECT_FALSE(*result) << c.name;
        }
        EXPECT_EQ(state().pending_sign_in.has_value(), c.pending_after) << c.name;
        EXPECT_EQ(server.count("exchange") - exchanges_before, c.exchanges) << c.name;
        EXPECT_FALSE(saved_token()) << c.name;
        EXPECT_FALSE(state().session) << c.name;
    }
}

// The first finish reports the expiry and drops the attempt, so the second finds nothing pending
// and reports it missing instead.
TEST_F(SignInTest, ExpiredGoogleAttemptIsGoneAfterwards) {
    broker_grants(refresh_token('N'));
    ASSERT_TRUE(start("google"));
    now += 600'000;
    EXPECT_EQ(finish(attempt_one, std::nullopt),
              std::unexpected(local(sign_in::catalogue::google_attempt_expired)));
    EXPECT_EQ(finish(attempt_one, std::nullopt),
              std::unexpected(local(sign_in::catalogue::attempt_missing)));
}

// Token O appears as the saved token, in the unsaved grant and in the pending refresh, yet must be
// revoked once. U exists only in the unsaved grant and is revoked after it. The fresh token N
// replaces both and the leftover refresh work is cleared.
TEST_F(SignInTest, FinishRevokesTheSessionsItReplaces) {
    const auto fresh = refresh_token('N');
    broker_grants(fresh);
    save_token(refresh_token('O'));
    change_state([](BrokerState& s) {
        s.unsaved_grant = UnsavedGrant{"a.b.c", refresh_token('U'), start_ms, refresh_token('O')};
        s.pending_refresh = PendingRefresh{refresh_token('O'), "proof", std::nullopt};
    });
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish(attempt_one));
    EXPECT_EQ(revoked(), (std::vector<std::string>{refresh_token('O'), refresh_token('U')}));
    EXPECT_EQ(saved_token(), fresh);
    EXPECT_FALSE(state().unsaved_grant);
    EXPECT_FALSE(state().pending_refresh);
}

// The token saved before is revoked only when it is another one than the token just saved.
TEST_F(SignInTest, FinishNeverRevokesTheTokenItSaved) {
    broker_grants(refresh_token('N'));
    save_token(refresh_token('N'));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish(attempt_one));
    EXPECT_TRUE(revoked().empty());
    EXPECT_EQ(saved_token(), refresh_token('N'));
}

// The exchange has already produced token N when the vault refuses it. Since the token cannot be
// kept, finish revokes it, but leaves the attempt pending so that the same attempt id can be
// finished again.
TEST_F(SignInTest, FinishThatCannotSaveRevokesAndKeepsTheAttempt) {
    broker_grants(refresh_token('N'));
    ASSERT_TRUE(start());
    vault.set_fault(test_support::MemoryVault::Operation::write, platform::VaultError::unavailable);
    auto result = finish(attempt_one);
    EXPECT_EQ(result, std::unexpected(sign_in::storage_unavailable_error(
                          "Secure sign-in storage is unavailable.")));
    EXPECT_EQ(revoked(), (std::vector<std::string>{refresh_token('N')}));
    EXPECT_TRUE(state().pending_sign_in);
    EXPECT_FALSE(state().session);

    // The member tries again once the vault works.
    vault.clear_faults();
    auto retried = finish(attempt_one);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(*retried);
}

TEST_F(SignInTest, SecondStartOvertakesTheFirst) {
    server.on("start", json_reply({{"id", attempt_one}}));
    ASSERT_TRUE(start());
    server.on("start", json_reply({{"id", attempt_two}}));
    ASSERT_TRUE(start());
    // Comes after both starts because it also rescripts the start route, which would make the
    // second start return attempt_one.
    broker_grants(refresh_token('N'));
    // Being refused for the wrong id must not disturb the pending attempt_two, which the next call
    // still finishes.
    EXPECT_EQ(finish(attempt_one), std::unexpected(local(sign_in::catalogue::attempt_missing)));
    auto second = finish(attempt_two);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
}

// The id still matches here, so the outcome is canceled and not missing: the stale generation
// alone stops the finish. It drops the attempt and never sends the exchange.
TEST_F(SignInTest, FinishOfAnOvertakenAttemptIsCanceled) {
    server.on("start", json_reply({{"id", attempt_one}}));
    ASSERT_TRUE(start());
    broker.generation.fetch_add(1);  // as a start, cancel or sign-out does before it waits
    EXPECT_EQ(finish(attempt_one), std::unexpected(local(sign_in::catalogue::sign_in_canceled)));
    EXPECT_FALSE(state().pending_sign_in);
    EXPECT_EQ(server.count("exchange"), 0u);
}

// Runs `operation` on its own thread while the broker holds the request to `route`, calls
// `overtake` once it arrived, waits until the broker generation moved, then lets the broker
// answer. Gives the operation's result and the overtaking call's.
template <class Operation, class Overtake>
auto overtaken_while_waiting(TestBroker& server, WorkforceBroker& broker, const std::string& route,
                             Reply reply, Operation operation, Overtake overtake) {
    // The gates are shared because the handler copies them and stays registered with the server
    // after this function returns.
    auto arrived = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    server.on(route, [=](const Json&) {
        arrived->open();
        release->wait();
        return reply;
    });
    auto generation = broker.generation.load();
    // The async policy is required. A deferred task would run only at get(), so the wait for the
    // request's arrival would never end.
    auto running = std::async(std::launch::async, operation);
    arrived->wait();
    // Read once the request has arrived, because a start moves the generation itself before it
    // waits. An earlier value would end the loop below at once and release the reply before the
    // overtaking call had acted.
    generation = broker.generation.load();
    auto overtaking = std::async(std::launch::async, overtake);
    // Releasing the reply any earlier could let the operation complete normally. The loop has no
    // timeout, so an overtaking call that never moves the generation hangs the test.
    while (broker.generation.load() == generation) {
        std::this_thread::yield();
    }
    release->open();
    auto first = running.get();
    return std::pair(std::move(first), overtaking.get());
}

// The planted attempt_two and the attempt_one in the late reply must both be absent afterwards:
// the overtaken start may not store its answer.
TEST_F(SignInTest, CancelDuringStartRequest) {
    change_state([](BrokerState& s) {
        s.pending_sign_in = PendingSignIn{attempt_two, verifier, 0, 0, false};
    });
    auto [started, canceled] = overtaken_while_waiting(
        server, broker, "start", json_reply({{"id", attempt_one}}), [this] { return start(); },
        [this] { return cancel(); });
    EXPECT_EQ(started, std::unexpected(local(sign_in::catalogue::sign_in_canceled)));
    EXPECT_TRUE(canceled);
    EXPECT_FALSE(state().pending_sign_in);
}

// The broker grants token N although the sign-in is already canceled, so finish has to revoke it.
// Token W belongs to another sign-in and must be neither revoked nor deleted.
TEST_F(SignInTest, CancelDuringExchangeRevokesTheNewToken) {
    broker_grants(refresh_token('N'));
    save_token(refresh_token('W'));  // an earlier sign-in's
    ASSERT_TRUE(start());
    auto grant = json_reply(
        grant_json(access_token_for(session_one), refresh_token('N'), start_ms + 600'000));
    auto [finished, canceled] = overtaken_while_waiting(
        server, broker, "exchange", grant, [this] { return finish(attempt_one); },
        [this] { return cancel(attempt_one); });
    EXPECT_EQ(finished, std::unexpected(local(sign_in::catalogue::sign_in_canceled)));
    EXPECT_TRUE(canceled);
    EXPECT_EQ(revoked(), (std::vector<std::string>{refresh_token('N')}));
    // The new token never reached the vault, so the earlier one is still there.
    EXPECT_EQ(saved_token(), refresh_token('W'));
    EXPECT_FALSE(state().session);
    EXPECT_FALSE(state().pending_sign_in);
}

TEST_F(SignInTest, CancelForgetsThePendingAttempt) {
    broker_grants(refresh_token('N'));
    ASSERT_TRUE(start());
    EXPECT_TRUE(cancel());
    EXPECT_EQ(finish(attempt_one), std::unexpected(local(sign_in::catalogue::attempt_missing)));
    EXPECT_EQ(server.count("exchange"), 0u);
}

// Cancel undoes a completed sign-in only when it is given that attempt's id. The session and
// finished id then go even if the broker refuses the signout, which is not reported, or the vault
// cannot delete the token, which is.
TEST_F(SignInTest, CancelNamingTheFinishedAttemptUndoesIt) {
    struct Case {
        std::string name;
        std::optional<std::string> attempt;
        bool signout_answers;
        bool undone;
        bool delete_fails = false;
    };
    const std::vector<Case> cases = {
        {"finished attempt", attempt_one, true, true},
        {"finished attempt, broker refuses", attempt_one, false, true},
        {"finished attempt, vault cannot delete", attempt_one, true, true, true},
        {"another attempt", attempt_two, true, false},
        {"no attempt", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // Also restores the working signout reply that an earlier case may have replaced with a
        // 500.
        broker_grants(refresh_token('N'));
        if (!c.signout_answers) {
            server.on("signout", Reply{500, "{}"});
        }
        vault.clear_faults();
        change_state([](BrokerState& s) { reset_broker_state(s); });
        ASSERT_TRUE(start()) << c.name;
        ASSERT_TRUE(finish(attempt_one)) << c.name;
        // Taken after finish, so that only signouts sent by the cancel are counted.
        auto signouts = server.count("signout");
        if (c.delete_fails) {
            vault.set_fault(test_support::MemoryVault::Operation::remove,
                            platform::VaultError::unavailable);
        }

        auto canceled = cancel(c.attempt);
        if (c.delete_fails) {
            EXPECT_EQ(canceled, std::unexpected(sign_in::storage_unavailable_error(
                                    "Secure sign-in storage is unavailable.")));
        } else {
            EXPECT_TRUE(canceled) << c.name;
        }
        vault.clear_faults();
        // The token outlives the cancel in two situations: nothing was undone, or the deletion
        // failed.
        EXPECT_EQ(saved_token().has_value(), !c.undone || c.delete_fails) << c.name;
        EXPECT_EQ(state().session.has_value(), !c.undone) << c.name;
        EXPECT_EQ(state().finished_attempt_id.has_value(), !c.undone) << c.name;
        EXPECT_EQ(server.count("signout") - signouts, c.undone ? 1u : 0u) << c.name;
    }
}

// Cancel deletes the saved token only if it is the one its own sign-in stored. The vault holds W
// and not N here, so W stays while the session in the state is dropped.
TEST_F(SignInTest, CancelKeepsATokenSavedByAnotherSignIn) {
    broker_grants(refresh_token('N'));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish(attempt_one));
    save_token(refresh_token('W'));  // another window signed in since
    EXPECT_TRUE(cancel(attempt_one));
    EXPECT_EQ(saved_token(), refresh_token('W'));
    EXPECT_FALSE(state().session);
}

// Saving the new token succeeds, but a cancel overtakes the finish right then. The finish deletes
// and revokes the token and installs nothing; when the token cannot be deleted again, the finish
// reports it and the next cancel reports it once more.
TEST_F(SignInTest, FinishOvertakenAfterSavingUndoesTheSave) {
    // Forwards each call to the inner vault, but moves the generation inside the write. That
    // places the overtaking exactly between a successful save and finish's next look at the
    // generation, with no second thread to time.
    class OvertakingVault final : public platform::CredentialVault {
      public:
        OvertakingVault(test_support::MemoryVault& inner, WorkforceBroker& broker,
                        bool delete_fails)
            : inner_(inner), broker_(broker), delete_fails_(delete_fails) {}
        std::expected<void, platform::VaultError> connect() override { return inner_.connect(); }
        std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
            std::string_view name) override {
            return inner_.read_blob(name);
        }
        std::expected<void, platform::VaultError> write_blob(
            const platform::VaultItemName& name, std::span<const std::uint8_t> blob) override {
            auto written = inner_.write_blob(name, blob);
            broker_.generation.fetch_add(1);
            if (delete_fails_) {
                // Set only after the write went through, so the save succeeds and just the later
                // clean-up deletion fails.
                inner_.set_fault(test_support::MemoryVault::Operation::remove,
                                 platform::VaultError::unavailable);
            }
            return written;
        }
        std::expected<void, platform::VaultError> delete_blob(std::string_view name) override {
            return inner_.delete_blob(name);
        }

      private:
        // Held by reference, so the fixture's vault sees the writes and saved_token() can check
        // them; the vault and the broker must outlive this object.
        test_support::MemoryVault& inner_;
        WorkforceBroker& broker_;
        bool delete_fails_;
    };
    const auto storage_failure =
        sign_in::storage_unavailable_error("Secure sign-in storage is unavailable.");
    for (bool delete_fails : {false, true}) {
        broker_grants(refresh_token('N'));
        vault.clear_faults();
        ASSERT_TRUE(start());
        OvertakingVault overtaking(vault, broker, delete_fails);
        SessionStore overtaken_store{account_storage::BrokerSessionStore(
            account_storage::StorageContext{"io.yelt.desktop", temp.path() / "data", overtaking})};
        auto api = transport();
        // The list of revoked tokens carries over to the second round, so only those added after
        // this point are compared.
        auto revoked_before = revoked().size();
        auto finished =
            finish_broker_sign_in(broker, api, overtaken_store, attempt_one, "1", clock);
        EXPECT_EQ(finished,
                  std::unexpected(delete_fails ? storage_failure
                                               : local(sign_in::catalogue::sign_in_canceled)))
            << delete_fails;
        auto tokens = revoked();
        EXPECT_EQ(std::vector<std::string>(tokens.begin() + revoked_before, tokens.end()),
                  (std::vector<std::string>{refresh_token('N')}));
        EXPECT_EQ(saved_token().has_value(), delete_fails);
        EXPECT_FALSE(state().pending_sign_in);
        EXPECT_FALSE(state().session);
        EXPECT_FALSE(state().finished_attempt_id);

        vault.clear_faults();
        if (delete_fails) {
            // The vault works again by now, so this failure is the one remembered from the finish.
            // Reporting it uses it up, and the next cancel succeeds.
            EXPECT_EQ(cancel(attempt_one), std::unexpected(storage_failure));
        }
        EXPECT_TRUE(cancel(attempt_one));
    }
}

TEST_F(SignInTest, BrokenStateRefusesEveryOperation) {
    {
        // The inner scope gives the lock back before the operations below need it, leaving the
        // state poisoned but not held.
        auto held = broker.state.lock();
        ASSERT_TRUE(held);
        held->poison();
    }
    const auto broken = std::unexpected(local(sign_in::catalogue::broker_state_poisoned));
    EXPECT_EQ(start(), broken);
    EXPECT_EQ(finish(attempt_one), broken);
    EXPECT_EQ(cancel(), broken);
    auto api = transport();
    EXPECT_EQ(refresh_broker_session(broker, api, store, true, clock), broken);
    EXPECT_EQ(sign_out_broker_session(broker, api, store, clock), broken);
    // Each operation must notice the broken state before it sends anything, so the broker sees no
    // request at all.
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace yelt::workforce_broker::testing
