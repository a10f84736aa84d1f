#include <gtest/gtest.h>

#include "account_storage/session_lock.hpp"
#include "broker_fixture.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/refresh_proof.hpp"
#include "workforce_broker/session_refresh.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker::testing {
namespace {

const Json all_providers = {{"google", true}, {"email", true}, {"microsoft", false}};

Json providers_with(bool recovery, bool binding) {
    auto answer = all_providers;
    answer["refreshRecovery"] = recovery;
    answer["refreshSessionBinding"] = binding;
    return answer;
}

class RefreshTest : public BrokerTest {
  protected:
    void SetUp() override {
        BrokerTest::SetUp();
        server.on("providers", json_reply(all_providers));
        grant_with(refresh_token('N'), session_one);
        server.on("signout", json_reply(Json::object()));
    }
    // The broker's refresh routes answer with a grant of `token` for the session.
    void grant_with(const std::string& token, const std::string& session) {
        auto grant = json_reply(grant_json(access_token_for(session), token, start_ms + 600'000));
        server.on("refresh", grant);
        server.on("refresh-recoverable", grant);
    }
    // A session in memory with `token`, obtained and expiring at the given offsets from now,
    // and the same token saved.
    void signed_in(const std::string& token, std::int64_t obtained = 0,
                   std::int64_t expires = 600'000) {
        save_token(token);
        change_state([&](BrokerState& s) {
            s.session = BrokerSession{access_token_for(session_one), token, session_one,
                                      start_ms + expires, start_ms + obtained};
        });
    }
    std::expected<std::optional<WorkforceSession>, sign_in::AuthError> refresh(bool force = false) {
        auto api = transport();
        return refresh_broker_session(broker, api, store, force, clock);
    }
    std::expected<void, sign_in::AuthError> sign_out() {
        auto api = transport();
        return sign_out_broker_session(broker, api, store, clock);
    }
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
    EXPECT_EQ(refresh_request_proof(token), "lXEu8Z9CgrRcFH6laB63YUqEtnFYuQvHTuakNaNViog");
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
    const std::vector<Case> cases = {
        {"fresh", -839'999, 60'001, false, false, false},
        {"14 minutes old", -840'000, 60'001, false, false, true},
        {"a minute left", -839'999, 60'000, false, false, true},
        {"forced", 0, 600'000, true, false, true},
        {"refresh required", 0, 600'000, false, true, true},
    };
    for (const auto& c : cases) {
        signed_in(refresh_token('O'), c.obtained, c.expires);
        change_state([&](BrokerState& s) { s.refresh_required = c.flagged; });
        auto before = server.count("refresh");
        auto result = refresh(c.force);
        ASSERT_TRUE(result && *result) << c.name;
        EXPECT_EQ(server.count("refresh") - before, c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(saved_token(), c.sent ? refresh_token('N') : refresh_token('O')) << c.name;
        EXPECT_FALSE(state().refresh_required) << c.name;
        if (c.sent) {
            EXPECT_EQ(server.received().back().body_text,
                      R"({"refreshToken":")" + refresh_token('O') + R"("})")
                << c.name;
        }
    }
}

TEST_F(RefreshTest, WhatIsSavedDecidesWithoutASession) {
    // Nothing anywhere: no sign-in, nothing sent.
    auto none = refresh();
    ASSERT_TRUE(none);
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
    EXPECT_EQ(refresh(true),
              std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)));
    EXPECT_TRUE(state().refresh_required);
}

TEST_F(RefreshTest, FailuresThatAreNotTransientStopAnswersFromMemory) {
    struct Case {
        Reply reply;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {code_reply(401, "AUTH_VERIFICATION_FAILED"), true},
        {Reply{400, "{}"}, true},
        {Reply{503, "{}"}, false},
        {code_reply(429, "AUTH_RATE_LIMITED"), false},
        {Reply{500, "{}"}, false},
    };
    for (const auto& c : cases) {
        signed_in(refresh_token('O'));
        change_state([](BrokerState& s) { s.refresh_required = false; });
        server.on("refresh", c.reply);
        ASSERT_FALSE(refresh(true)) << c.reply.status;
        EXPECT_EQ(state().refresh_required, c.flagged) << c.reply.status;
        auto before = server.count("refresh");
        (void)refresh();
        EXPECT_EQ(server.count("refresh") - before, c.flagged ? 1u : 0u) << c.reply.status;
        EXPECT_EQ(saved_token(), refresh_token('O')) << c.reply.status;
    }
}

TEST_F(RefreshTest, SavedTokenOfAnotherSessionNeedsBinding) {
    struct Case {
        bool binding;
        bool refreshed;
    };
    for (const auto& c : {Case{false, false}, Case{true, true}}) {
        signed_in(refresh_token('O'));
        save_token(refresh_token('W'));  // another window rotated it
        server.on("providers", json_reply(providers_with(true, c.binding)));
        auto before = server.count("refresh-recoverable");
        auto result = refresh(true);
        EXPECT_EQ(result.has_value(), c.refreshed) << c.binding;
        EXPECT_EQ(server.count("refresh-recoverable") - before, c.refreshed ? 1u : 0u);
        if (c.refreshed) {
            EXPECT_EQ(server.received().back().body,
                      (Json{{"expectedSessionId", session_one},
                            {"nonce", refresh_request_proof(refresh_token('W'))},
                            {"refreshToken", refresh_token('W')}}));
            EXPECT_EQ(saved_token(), refresh_token('N'));
        } else {
            EXPECT_EQ(
                result,
                std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)));
            EXPECT_EQ(saved_token(), refresh_token('W'));
        }
    }
}

TEST_F(RefreshTest, InterruptedRecoverableRefreshIsSentAgainUnchanged) {
    signed_in(refresh_token('O'));
    server.on("providers", json_reply(providers_with(true, false)));
    server.on("refresh-recoverable", Reply{500, "{}"});
    ASSERT_FALSE(refresh(true));
    ASSERT_TRUE(state().pending_refresh);
    grant_with(refresh_token('N'), session_one);
    auto second = refresh();
    ASSERT_TRUE(second && *second);
    auto requests = server.received();
    ASSERT_EQ(server.routes(), (std::vector<std::string>{"providers", "refresh-recoverable",
                                                         "refresh-recoverable"}));
    EXPECT_EQ(requests[1].body_text, requests[2].body_text);
    EXPECT_EQ(requests[1].body, (Json{{"nonce", refresh_request_proof(refresh_token('O'))},
                                      {"refreshToken", refresh_token('O')}}));
    EXPECT_FALSE(state().pending_refresh);
    EXPECT_EQ(saved_token(), refresh_token('N'));
}

TEST_F(RefreshTest, GrantForAnotherSessionIsRefused) {
    signed_in(refresh_token('O'));
    server.on("providers", json_reply(providers_with(true, true)));
    grant_with(refresh_token('N'), session_two);
    EXPECT_EQ(refresh(true),
              std::unexpected(sign_in::local_auth_error(sign_in::catalogue::needs_verification)));
    EXPECT_FALSE(state().pending_refresh);
    EXPECT_EQ(saved_token(), refresh_token('O'));
}

TEST_F(RefreshTest, GrantTheVaultRefusedIsStoredFirstNextTime) {
    signed_in(refresh_token('O'));
    {
        // Another copy of the program takes the saved session's lock file while the broker
        // answers, so the new token cannot be stored.
        std::optional<platform::LockFile> held;
        server.on("refresh", [&](const Json&) {
            held = *account_storage::open_session_lock(storage, "account-session.lock");
            EXPECT_TRUE(account_storage::try_lock_session(*held));
            return json_reply(
                grant_json(access_token_for(session_one), refresh_token('N'), start_ms + 600'000));
        });
        EXPECT_EQ(refresh(true), std::unexpected(sign_in::storage_unavailable_error(
                                     "Secure sign-in storage is busy. Try again shortly.")));
    }
    ASSERT_TRUE(state().unsaved_grant);
    EXPECT_EQ(saved_token(), refresh_token('O'));
    auto requests = server.received().size();
    auto stored = refresh();
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(server.received().size(), requests);
    EXPECT_EQ(saved_token(), refresh_token('N'));
    EXPECT_FALSE(state().unsaved_grant);
}

TEST_F(RefreshTest, SignOutCases) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::vector<std::string> routes;
        std::vector<std::string> revoked;
        std::optional<std::string> saved_after;
        bool succeeds = true;
    };
    const auto o = refresh_token('O');
    const auto n = refresh_token('N');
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
        {"unsaved grant, vault already new",
         [&] {
             signed_in(o);
             save_token(n);
             change_state([&](BrokerState& s) {
                 s.unsaved_grant = UnsavedGrant{"a.b.c", n, 0, o};
             });
         },
         {"signout"},
         {n},
         std::nullopt},
        {"saved token of another session",
         [&] {
             signed_in(o);
             save_token(refresh_token('W'));
         },
         {"providers"},
         {},
         refresh_token('W'),
         false},
        {"another session's token rejected",
         [&] {
             signed_in(o);
             save_token(refresh_token('W'));
             server.on("providers", json_reply(providers_with(true, true)));
             server.on("refresh-recoverable", code_reply(401, "AUTH_VERIFICATION_FAILED"));
         },
         {"providers", "refresh-recoverable", "signout"},
         {o},
         refresh_token('W')},
    };
    for (const auto& c : cases) {
        SetUp();
        change_state([](BrokerState& s) { reset_broker_state(s); });
        (void)session_entry().remove();
        c.arrange();
        auto before = server.received().size();
        auto revoked_before = revoked().size();
        auto generation = broker.generation.load();
        auto result = sign_out();
        EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
        auto routes = server.routes();
        EXPECT_EQ(std::vector<std::string>(routes.begin() + before, routes.end()), c.routes)
            << c.name;
        auto tokens = revoked();
        EXPECT_EQ(std::vector<std::string>(tokens.begin() + revoked_before, tokens.end()),
                  c.revoked)
            << c.name;
        EXPECT_EQ(saved_token(), c.saved_after) << c.name;
        EXPECT_EQ(state().session.has_value(), !c.succeeds) << c.name;
        EXPECT_GT(broker.generation.load(), generation) << c.name;
    }
}

TEST_F(RefreshTest, UnreachableBrokerKeepsTheSession) {
    signed_in(refresh_token('O'));
    BrokerTransport unreachable("https://127.0.0.1:1", server.client_factory(),
                                [](std::chrono::milliseconds) {});
    auto result = sign_out_broker_session(broker, unreachable, store, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "AUTH_NETWORK_UNAVAILABLE");
    EXPECT_EQ(result.error().status, 0);
    EXPECT_TRUE(state().session);
    EXPECT_EQ(saved_token(), refresh_token('O'));
}

}  // namespace
}  // namespace yelt::workforce_broker::testing
