/*
 * Drives BrokerTransport with a scripted HTTPS client and checks what is sent, when it is sent
 * again and which error the caller gets. A Network holds the outcomes to play and logs requests,
 * pauses and client builds; transport_for ties the transport's client factory and sleeper to it,
 * so nothing touches a socket or really waits. A test fills in the outcomes, makes its calls and
 * then reads the log. The closing tests cover UUID text, request ids and the clock, which need no
 * network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_ids.hpp"
#include "workforce_broker/broker_transport.hpp"

namespace yelt::workforce_broker {
namespace {

using std::chrono::milliseconds;
using Outcome = std::expected<HttpsResponse, HttpsFailure>;

const std::string origin = "https://api.yelt.io";
// Upper-case hex on purpose: it must count as UUID text and come back unchanged in an error.
const std::string reference = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// No body and an empty body are different inputs; the failure table uses both, as a 200 without
// body and a 204 with "".
Outcome answer(std::uint16_t status, std::optional<std::string> body = std::nullopt,
               std::vector<HttpHeader> headers = {}) {
    return HttpsResponse{status, std::move(headers), std::move(body)};
}
Outcome timeout() {
    // The first field tells a timeout from other transport failures. It decides about retries:
    // with true the call ends at once, with false it may be sent again.
    return std::unexpected(HttpsFailure{true, "timed out"});
}
Outcome refused() {
    return std::unexpected(HttpsFailure{false, "connection refused"});
}

// Plays the outcomes in order (the last one again when they run out) and keeps every request.
struct Network {
    // Must hold at least one outcome before a request is sent, because send reads the front
    // without checking.
    std::deque<Outcome> outcomes;
    std::vector<HttpsRequest> sent;
    // The pauses the transport asked for, in order.
    std::vector<milliseconds> pauses;
    // The options of each attempt to build a client, failed attempts included.
    std::vector<HttpsClientOptions> builds;
    bool build_fails = false;
};

class ScriptedClient : public HttpsClient {
  public:
    // Only a reference is kept, so the Network has to outlive the client and the transport that
    // owns it.
    explicit ScriptedClient(Network& network) : network_(network) {}
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest& request) override {
        network_.sent.push_back(request);
        // Copied before pop_front, which destroys the element. A single outcome is never popped,
        // so {answer(503)} serves all six sends.
        auto outcome = network_.outcomes.front();
        if (network_.outcomes.size() > 1) {
            network_.outcomes.pop_front();
        }
        return outcome;
    }

  private:
    Network& network_;
};

// Passing an error as broker gives a transport whose origin was refused. The lambdas capture the
// network by reference, so it must live as long as the returned transport.
BrokerTransport transport_for(Network& network,
                              std::expected<std::string, sign_in::AuthError> broker = origin) {
    auto factory = [&network](const HttpsClientOptions& options)
        -> std::expected<std::unique_ptr<HttpsClient>, std::string> {
        network.builds.push_back(options);
        if (network.build_fails) {
            return std::unexpected(std::string("no TLS"));
        }
        return std::make_unique<ScriptedClient>(network);
    };
    // Logs the pause without waiting; a call that uses up its retries would otherwise take 30
    // seconds.
    auto sleeper = [&network](milliseconds pause) {
        network.pauses.push_back(pause);
    };
    return BrokerTransport(std::move(broker), factory, sleeper);
}

// The waits between six sends: five pauses, 1 + 2 + 4 + 8 + 15 = 30 seconds in all.
const std::vector<milliseconds> all_pauses = {milliseconds{1000}, milliseconds{2000},
                                              milliseconds{4000}, milliseconds{8000},
                                              milliseconds{15000}};

TEST(BrokerTransport, FailuresRetriesAndTheirErrors) {
    const std::string briefly = "Yelt is briefly unavailable. Wait a moment and try again.";
    const std::string unavailable = "Sign-in is unavailable. Try again.";
    // Exactly 80 bytes, the longest code passed on to the caller. With one more letter the code is
    // dropped and AUTH_UNAVAILABLE takes its place.
    const std::string code_80 = "A" + std::string(79, 'B');
    struct Case {
        std::string name;
        std::string route;
        std::vector<Outcome> outcomes;
        // Counts the first send too, so a call with 6 sends has 5 pauses.
        std::size_t sends;
        // The failure; none when the call succeeds.
        std::optional<std::string> code;
        // Stays 0 when no HTTP answer arrived, as after a timeout or a failed connection.
        std::uint16_t status = 0;
        std::string message;
    };
    // Statuses 502, 503 and 504 without a usable code, and failed connections, are sent up to six
    // times; a 500, a timeout or a 503 that carries a code ends the call. The "refresh" route is
    // sent once whatever happens, while "refresh-recoverable" gets all six tries. A success needs
    // a JSON body other than null, even with status 204. The scripted client does not enforce a
    // size limit, so the 70000-byte case shows that the transport checks the length itself.
    const std::vector<Case> cases = {
        {"503 six times", "start", {answer(503)}, 6, "AUTH_UNAVAILABLE", 503, briefly},
        {"502 then 200", "start", {answer(502), answer(200, "{}")}, 2, std::nullopt, 0, ""},
        {"504 with unusable body",
         "start",
         {answer(504, "<html>")},
         6,
         "AUTH_UNAVAILABLE",
         504,
         briefly},
        {"rate limited 503",
         "start",
         {answer(503, R"({"code":"AUTH_RATE_LIMITED"})")},
         1,
         "AUTH_RATE_LIMITED",
         503,
         "Too many attempts. Try again in 10 minutes."},
        {"lower-case code",
         "start",
         {answer(400, R"({"code":"auth_email_invalid"})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"81-byte code",
         "start",
         {answer(400, R"({"code":")" + code_80 + R"(C"})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"80-byte code",
         "start",
         {answer(400, R"({"code":")" + code_80 + R"("})")},
         1,
         code_80,
         400,
         unavailable},
        {"code starting with a digit",
         "start",
         {answer(400, R"({"code":"1AUTH"})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"code with a blank",
         "start",
         {answer(400, R"({"code":"AUTH FAILED"})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"empty code",
         "start",
         {answer(400, R"({"code":""})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"numeric code",
         "start",
         {answer(400, R"({"code":401})")},
         1,
         "AUTH_UNAVAILABLE",
         400,
         unavailable},
        {"unknown code",
         "start",
         {answer(429, R"({"code":"AUTH_NEW_RULE"})")},
         1,
         "AUTH_NEW_RULE",
         429,
         unavailable},
        {"broker email code",
         "start",
         {answer(422, R"({"code":"AUTH_EMAIL_INVALID"})")},
         1,
         "AUTH_EMAIL_INVALID",
         422,
         "Enter a valid email address."},
        {"verification code",
         "exchange",
         {answer(401, R"({"code":"AUTH_VERIFICATION_FAILED"})")},
         1,
         "AUTH_VERIFICATION_FAILED",
         401,
         "Verification failed or expired. Try again."},
        {"provider code",
         "start",
         {answer(503, R"({"code":"AUTH_PROVIDER_UNAVAILABLE"})")},
         1,
         "AUTH_PROVIDER_UNAVAILABLE",
         503,
         "This sign-in option is being set up. Try again shortly."},
        {"redirect",
         "start",
         {answer(302, std::nullopt, {{"Location", "https://evil.test/"}})},
         1,
         "AUTH_UNAVAILABLE",
         302,
         unavailable},
        {"500", "start", {answer(500, "{}")}, 1, "AUTH_UNAVAILABLE", 500, unavailable},
        {"200 null", "start", {answer(200, "null")}, 1, "AUTH_RESPONSE_INVALID", 200, unavailable},
        {"200 without body", "start", {answer(200)}, 1, "AUTH_RESPONSE_INVALID", 200, unavailable},
        {"200 not JSON", "start", {answer(200, "{")}, 1, "AUTH_RESPONSE_INVALID", 200, unavailable},
        {"200 of 70000 bytes",
         "start",
         {answer(200, R"({"pad":")" + std::string(70'000, 'x') + R"("})")},
         1,
         "AUTH_RESPONSE_INVALID",
         200,
         unavailable},
        {"204 empty", "start", {answer(204, "")}, 1, "AUTH_RESPONSE_INVALID", 204, unavailable},
        {"201 with body", "start", {answer(201, "[]")}, 1, std::nullopt, 0, ""},
        {"unreachable six times", "start", {refused()}, 6, "AUTH_NETWORK_UNAVAILABLE", 0, briefly},
        {"unreachable then 200",
         "providers",
         {refused(), refused(), answer(200, "true")},
         3,
         std::nullopt,
         0,
         ""},
        {"timeout", "start", {timeout()}, 1, "AUTH_NETWORK_UNAVAILABLE", 0, unavailable},
        {"unreachable then timeout",
         "start",
         {refused(), timeout()},
         2,
         "AUTH_NETWORK_UNAVAILABLE",
         0,
         unavailable},
        {"refresh timeout", "refresh", {timeout()}, 1, "AUTH_NETWORK_UNAVAILABLE", 0, unavailable},
        {"refresh unreachable",
         "refresh",
         {refused()},
         1,
         "AUTH_NETWORK_UNAVAILABLE",
         0,
         unavailable},
        {"refresh 503", "refresh", {answer(503)}, 1, "AUTH_UNAVAILABLE", 503, briefly},
        {"recoverable refresh 503",
         "refresh-recoverable",
         {answer(503)},
         6,
         "AUTH_UNAVAILABLE",
         503,
         briefly},
    };
    for (const auto& c : cases) {
        Network network;
        network.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        auto transport = transport_for(network);
        auto result = transport.broker_post(c.route, Json::object());
        // An assertion that stops the test, because the lines below read the first request and use
        // sends - 1 as a length.
        ASSERT_EQ(network.sent.size(), c.sends) << c.name;
        // Expects the first sends - 1 entries of all_pauses: none for a single send, {1000, 2000}
        // for three.
        EXPECT_EQ(network.pauses,
                  std::vector<milliseconds>(all_pauses.begin(), all_pauses.begin() + (c.sends - 1)))
            << c.name;
        // Retries of one call share its request id, which lets the broker recognise them as one
        // call. The error carries the same id, since no answer in this table has a reference
        // header.
        auto id = *find_header(network.sent.front().headers, "x-yelt-request-id");
        for (const auto& request : network.sent) {
            EXPECT_EQ(find_header(request.headers, "x-yelt-request-id"), id) << c.name;
        }
        if (!c.code) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().code;
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(),
                  sign_in::api_auth_error(*c.code, c.status, c.message, std::string(id)))
            << c.name;
    }
}

TEST(BrokerTransport, ReferenceHeaderNamesTheFailureWhenItIsUuidText) {
    struct Case {
        std::vector<HttpHeader> headers;
        bool taken;
    };
    // Header names match in any case, and only the first header of that name counts: a bad first
    // value is not replaced by a good second one. The value must be UUID text with nothing after
    // it. The case ending in \xc3\xa9 has 36 characters but 37 bytes and is refused.
    const std::vector<Case> cases = {
        {{{"x-yelt-reference", reference}}, true},
        {{{"X-Yelt-Reference", reference}}, true},
        {{{"x-yelt-reference", reference}, {"x-yelt-reference", "second"}}, true},
        {{{"x-yelt-reference", "not-a-uuid"}, {"x-yelt-reference", reference}}, false},
        {{{"x-yelt-reference", reference + "\t"}}, false},
        {{{"x-yelt-reference", reference.substr(1)}}, false},
        {{{"x-yelt-reference", "0f8fad5b-d9cb-469f-a165-70867728950\xc3\xa9"}}, false},
        {{{"x-yelt-request", reference}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        Network network;
        network.outcomes = {answer(400, "{}", c.headers)};
        auto transport = transport_for(network);
        auto result = transport.broker_get("providers");
        ASSERT_FALSE(result);
        auto id = std::string(*find_header(network.sent.front().headers, "x-yelt-request-id"));
        // Without a usable reference the error falls back to the request id that was sent, so it
        // still names the call.
        EXPECT_EQ(result.error().request_id, c.taken ? reference : id)
            << (c.headers.empty() ? "" : c.headers.front().value);
    }
}

TEST(BrokerTransport, RequestsGoToTheOriginWithTheirHeadersAndSortedBody) {
    Network network;
    network.outcomes = {answer(200, R"({"ok":true})")};
    auto transport = transport_for(network);
    // Keys go in out of order at both levels, so the exact body text below proves the sorting.
    Json body = Json::object();
    body["verifier"] = "v";
    body["method"] = "email";
    body["nested"] = Json{{"z", 1}, {"a", 2}};
    auto posted = transport.broker_post("start", body);
    auto got = transport.broker_get("providers");
    ASSERT_TRUE(posted);
    ASSERT_TRUE(got);
    EXPECT_EQ(*posted, Json::parse(R"({"ok":true})"));

    ASSERT_EQ(network.sent.size(), 2u);
    // These references point into network.sent and hold only while nothing more is sent, because
    // the vector may move its elements when it grows.
    const auto& post = network.sent[0];
    EXPECT_EQ(post.method, HttpMethod::Post);
    EXPECT_EQ(post.url, "https://api.yelt.io/auth/start");
    EXPECT_EQ(post.body, R"({"method":"email","nested":{"a":2,"z":1},"verifier":"v"})");
    EXPECT_EQ(find_header(post.headers, "content-type"), "application/json");
    EXPECT_EQ(find_header(post.headers, "cache-control"), "no-store");
    const auto& get = network.sent[1];
    EXPECT_EQ(get.method, HttpMethod::Get);
    EXPECT_EQ(get.url, "https://api.yelt.io/auth/providers");
    EXPECT_EQ(get.body, "");
    // A GET has no body and therefore no content type.
    EXPECT_FALSE(find_header(get.headers, "content-type"));
    EXPECT_EQ(find_header(get.headers, "cache-control"), "no-store");

    // Two calls, two request ids; one client for both.
    auto first = find_header(post.headers, "x-yelt-request-id");
    auto second = find_header(get.headers, "x-yelt-request-id");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(is_uuid_text(*first));
    EXPECT_NE(*first, *second);
    ASSERT_EQ(network.builds.size(), 1u);
    // The limits are handed to the client when it is built: 20 seconds for a request and 65'536
    // bytes, or 64 KiB, for a body.
    EXPECT_EQ(network.builds[0].timeout, milliseconds{20'000});
    EXPECT_EQ(network.builds[0].max_body_bytes, 65'536u);
    EXPECT_TRUE(network.builds[0].https_only);
}

// The origin's own error comes back from each call, and not even a client is built. The prepared
// 200 would turn a request sent by mistake into a visible success.
TEST(BrokerTransport, RefusedOriginSendsNothing) {
    Network network;
    network.outcomes = {answer(200, "{}")};
    auto refused_origin = sign_in::local_auth_error(sign_in::catalogue::connection_unavailable);
    auto transport = transport_for(network, std::unexpected(refused_origin));
    for (int call = 0; call < 2; ++call) {
        auto result = transport.broker_post("signout", Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), refused_origin);
    }
    EXPECT_TRUE(network.builds.empty());
    EXPECT_TRUE(network.sent.empty());
}

// The failed build is remembered: two calls reach the factory once, and both get the general
// connection error without the factory's own text. Such a transport stays unusable, so another try
// needs a new one.
TEST(BrokerTransport, ClientThatCannotBeBuiltIsNotTriedAgain) {
    Network network;
    network.build_fails = true;
    auto transport = transport_for(network);
    for (int call = 0; call < 2; ++call) {
        auto result = transport.broker_get("providers");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  sign_in::local_auth_error(sign_in::catalogue::connection_unavailable));
    }
    EXPECT_EQ(network.builds.size(), 1u);
    EXPECT_TRUE(network.sent.empty());
}

TEST(BrokerIds, UuidText) {
    struct Case {
        std::string text;
        bool uuid;
    };
    // Length alone is not enough: "a16-570867728950e" moves the last hyphen one place early and
    // the double hyphen replaces a missing digit, yet both texts are 36 characters long. The
    // hyphens must stand at offsets 8, 13, 18 and 23, with hex digits everywhere else.
    const std::vector<Case> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {reference, true},
        {"00000000-0000-0000-0000-000000000000", true},  // no version or variant check
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b-d9cb-469f-a16-570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-7086-7728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e-", false},
        {"-0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0f8fad5b--d9cb-469f-a165-70867728950", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"", false},
        {"----", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
    }
}

TEST(BrokerIds, RequestIdsAreFreshVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        // value() throws when no id could be made, which fails the test.
        auto id = new_request_id().value();
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_TRUE(is_uuid_text(id)) << id;
        // Offset 14 is the first digit of the third group and holds the version; offset 19 starts
        // the fourth group, where the variant bits 10xx leave only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        // New ids are written in lower case, although is_uuid_text accepts both cases.
        for (char c : id) {
            EXPECT_FALSE(c >= 'A' && c <= 'F') << id;
        }
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(BrokerIds, ClockIsMillisecondsSince1970) {
    // Two readings of the system clock enclose the tested one. A value in seconds or counted from
    // another epoch would fall outside them.
    auto before = std::chrono::duration_cast<milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto now = broker_now_ms();
    auto after = std::chrono::duration_cast<milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace yelt::workforce_broker
