/*
 * Checks how a broker answer becomes stored state: a grant is accepted or refused, its access
 * token yields a session id, and the result goes into BrokerState and out again as JSON. Inputs
 * are built in place and times are passed in as plain numbers, so neither network nor clock takes
 * part. One test poisons the lock around the state and checks that later attempts to take it
 * report this.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_grant.hpp"
#include "workforce_broker/broker_state.hpp"

namespace yelt::workforce_broker {
namespace {

// base64url_encode takes bytes, hence the cast from char.
std::string b64(std::string_view text) {
    return base64url_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The mixed case shows that the id is returned exactly as the token spells it, not folded to lower
// case.
const std::string mixed_case_id = "0F8fad5b-D9CB-469f-a165-70867728950E";

TEST(SessionIdFromToken, ReadsOnlyAUuidJti) {
    const std::string claims = R"({"jti":")" + mixed_case_id + R"("})";
    struct Case {
        std::string name;
        std::string token;
        std::optional<std::string> id;
    };
    // The id comes from the second dot-separated piece, whatever follows it. The claims are 46
    // bytes, one more than a multiple of three, so their padded form ends in two = signs; these
    // are accepted at the end, but a = at offset 4 is not. The jti must be a string in UUID form:
    // dropping its first character leaves 35 and gives no id.
    const std::vector<Case> cases = {
        {"three pieces", "h." + b64(claims) + ".s", mixed_case_id},
        {"single dot", "h." + b64(claims), mixed_case_id},
        {"trailing padding", "h." + b64(claims) + "==.s", mixed_case_id},
        {"four pieces use the second", "h." + b64(claims) + ".s.t", mixed_case_id},
        {"no dot", b64(claims), std::nullopt},
        {"padding in the middle", "h." + b64(claims).insert(4, "=") + ".s", std::nullopt},
        {"standard alphabet", "h." + b64(claims) + "+/.s", std::nullopt},
        {"35-character jti", "h." + b64(R"({"jti":")" + mixed_case_id.substr(1) + R"("})") + ".s",
         std::nullopt},
        {"numeric jti", "h." + b64(R"({"jti":7})") + ".s", std::nullopt},
        {"no jti", "h." + b64(R"({"sub":"x"})") + ".s", std::nullopt},
        {"not JSON", "h." + b64("jti") + ".s", std::nullopt},
        {"array", "h." + b64(R"(["jti"])") + ".s", std::nullopt},
        {"empty payload", "h..s", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_id_from_token(c.token), c.id) << c.name;
    }
}

// A new session must not discard an unsaved grant or a pending refresh, because these describe
// work that is still open. The second half checks that a reset does drop them.
TEST(BrokerState, SetSessionClearsOnlyTheRefreshRequiredFlag) {
    BrokerState state;
    state.refresh_required = true;
    state.unsaved_grant = UnsavedGrant{"a.b.c", std::string(43, 'n'), 5, std::string(43, 'p')};
    state.pending_refresh = PendingRefresh{std::string(43, 'p'), "proof", std::nullopt};
    const std::string access = "h." + b64(R"({"jti":")" + mixed_case_id + R"("})") + ".s";
    // Here 900 is the expiry and 100 the time the grant was obtained, both in milliseconds. The
    // returned value carries the access token and expiry; the refresh token stays in the state.
    auto session = set_broker_session(state, {access, std::string(43, 'r'), 900}, 100);

    EXPECT_EQ(session, (WorkforceSession{access, 900}));
    EXPECT_FALSE(state.refresh_required);
    ASSERT_TRUE(state.session);
    EXPECT_EQ(state.session->refresh_token, std::string(43, 'r'));
    EXPECT_EQ(state.session->session_id, mixed_case_id);
    EXPECT_EQ(state.session->obtained_at_ms, 100);
    EXPECT_TRUE(state.unsaved_grant);
    EXPECT_TRUE(state.pending_refresh);

    // Set before the reset to show that a reset keeps a deferred error, unlike the session, the
    // grant and the finished attempt.
    state.deferred_error = sign_in::local_auth_error(sign_in::catalogue::storage_job_failed);
    state.finished_attempt_id = "attempt";
    reset_broker_state(state);
    EXPECT_FALSE(state.session || state.unsaved_grant || state.pending_refresh ||
                 state.finished_attempt_id || state.pending_sign_in);
    EXPECT_TRUE(state.deferred_error);
}

TEST(BrokerState, SessionJsonIsTokenThenIntegerExpiry) {
    // The whole text is compared, which fixes both the key order and the plain integer form of the
    // expiry.
    EXPECT_EQ(to_json(WorkforceSession{"a.b.c", 1'800'000'900'000}).dump(),
              R"({"accessToken":"a.b.c","expiresAt":1800000900000})");
}

TEST(BrokerState, BrokenLockRefusesEveryLaterHolder) {
    WorkforceBroker broker;
    ASSERT_TRUE(lock_broker_state(broker));
    {
        auto held = broker.state.lock();
        ASSERT_TRUE(held);
        // Poisoning needs the lock to be held; the enclosing block then releases it, so the
        // attempts below are refused for the poison and do not wait for a holder.
        held->poison();
    }
    // Two attempts show that reporting the poison does not clear it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto locked = lock_broker_state(broker);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error(),
                  sign_in::local_auth_error(sign_in::catalogue::broker_state_poisoned));
    }
}

TEST(ParseBrokerSession, GrantRules) {
    const std::int64_t now = 1'800'000'000'000;
    const std::string access = "aGVhZA.cGF5bG9hZA.c2ln";
    const std::string refresh(43, 'R');
    struct Case {
        std::string name;
        Json answer;
        std::optional<std::int64_t> stored_expiry;  // none: refused
    };
    // The parameters are Json so that a case can pass a value of the wrong type. The extra key
    // shows that unknown fields do not spoil a grant.
    auto grant = [&](Json access_token, Json refresh_token, Json expires) {
        return Json{{"accessToken", access_token},
                    {"refreshToken", refresh_token},
                    {"expiresAt", expires},
                    {"extra", true}};
    };
    // The expiry must lie after now and at most 900'000 ms ahead; a fraction is cut off, so now +
    // 1.5 is stored as now + 1. The access token needs three non-empty base64url pieces without
    // padding and at most 16384 bytes: "a.b." is 4 bytes, so 16'380 more just fit. The refresh
    // token has exactly 43 characters.
    const std::vector<Case> cases = {
        {"15 minutes ahead", grant(access, refresh, now + 900'000), now + 900'000},
        {"1.5 ms ahead", grant(access, refresh, static_cast<double>(now) + 1.5), now + 1},
        {"expires now", grant(access, refresh, now), std::nullopt},
        {"past 15 minutes", grant(access, refresh, now + 900'001), std::nullopt},
        {"expiry as text", grant(access, refresh, std::to_string(now + 1000)), std::nullopt},
        {"two pieces", grant("a.b", refresh, now + 1000), std::nullopt},
        {"four pieces", grant("a.b.c.d", refresh, now + 1000), std::nullopt},
        {"empty piece", grant("a..c", refresh, now + 1000), std::nullopt},
        {"padding", grant("a.b=.c", refresh, now + 1000), std::nullopt},
        {"plus", grant("a.b+.c", refresh, now + 1000), std::nullopt},
        {"16384 bytes", grant("a.b." + std::string(16'380, 'c'), refresh, now + 1000), now + 1000},
        {"16385 bytes", grant("a.b." + std::string(16'381, 'c'), refresh, now + 1000),
         std::nullopt},
        {"42-character refresh", grant(access, std::string(42, 'R'), now + 1000), std::nullopt},
        {"44-character refresh", grant(access, std::string(44, 'R'), now + 1000), std::nullopt},
        {"refresh with =", grant(access, std::string(42, 'R') + "=", now + 1000), std::nullopt},
        {"missing expiry", Json{{"accessToken", access}, {"refreshToken", refresh}}, std::nullopt},
        {"not an object", Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_broker_session(c.answer, now);
        if (!c.stored_expiry) {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error(), sign_in::local_auth_error(sign_in::catalogue::grant_invalid))
                << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->expires_at_ms, *c.stored_expiry) << c.name;
        EXPECT_EQ(parsed->refresh_token, refresh) << c.name;
    }
}

}  // namespace
}  // namespace yelt::workforce_broker
