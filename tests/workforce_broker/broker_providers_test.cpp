/*
 * Runs fetch_broker_providers against a fake BrokerApi and checks what it makes of the broker's
 * answer. A table of JSON texts covers the accepted shapes and the refused ones, and a second test
 * passes a failure through. The fake logs each route it is asked for, so the tests also see how
 * many requests one fetch makes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_providers.hpp"

namespace yelt::workforce_broker {
namespace {

// Answers every GET with one prepared answer and records the routes asked for.
class FakeBroker : public BrokerApi {
  public:
    explicit FakeBroker(std::expected<Json, sign_in::AuthError> answer)
        : answer_(std::move(answer)) {}

    std::expected<Json, sign_in::AuthError> broker_get(std::string_view route) override {
        // The view is copied into a string, so the log stays readable after the caller's text is
        // gone.
        routes.emplace_back(route);
        return answer_;
    }
    std::expected<Json, sign_in::AuthError> broker_post(std::string_view route,
                                                        const Json&) override {
        // A POST is logged and then refused, so a fetch that used one would fail the settings
        // check as well.
        routes.emplace_back(route);
        return std::unexpected(sign_in::local_auth_error("UNEXPECTED_POST", "not expected"));
    }

    std::vector<std::string> routes;

  private:
    std::expected<Json, sign_in::AuthError> answer_;
};

TEST(BrokerProviders, AnswersAndTheirSettings) {
    struct Case {
        std::string answer;
        // The two flags are refreshRecovery and refreshSessionBinding, in that order. The google,
        // email and microsoft values must be present as booleans, but they do not reach the
        // settings.
        std::optional<BrokerProviders> settings;  // none: refused as AUTH_UNAVAILABLE
    };
    // A missing recovery or binding key counts as false, while null or 1 in its place refuses the
    // whole answer. Binding may be true only together with recovery: with recovery false or absent
    // the answer is refused. Unknown keys such as "extra" are ignored.
    const std::vector<Case> cases = {
        {R"({"google":false,"email":true,"microsoft":false})", BrokerProviders{false, false}},
        {R"({"microsoft":true,"email":true,"google":true,"extra":1})",
         BrokerProviders{false, false}},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":true})",
         BrokerProviders{true, false}},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":true,
             "refreshSessionBinding":true})",
         BrokerProviders{true, true}},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":false,
             "refreshSessionBinding":false})",
         BrokerProviders{false, false}},
        {R"({"google":true,"email":true})", std::nullopt},
        {R"({"email":true,"microsoft":true})", std::nullopt},
        {R"({"google":true,"microsoft":true})", std::nullopt},
        {R"({"google":1,"email":true,"microsoft":true})", std::nullopt},
        {R"({"google":true,"email":"true","microsoft":true})", std::nullopt},
        {R"({"google":true,"email":true,"microsoft":null})", std::nullopt},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":null})", std::nullopt},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":1})", std::nullopt},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":true,
             "refreshSessionBinding":null})",
         std::nullopt},
        {R"({"google":true,"email":true,"microsoft":true,"refreshSessionBinding":true})",
         std::nullopt},
        {R"({"google":true,"email":true,"microsoft":true,"refreshRecovery":false,
             "refreshSessionBinding":true})",
         std::nullopt},
        {R"([true,true,true])", std::nullopt},
        {R"("providers")", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case has its own broker with an empty log, so comparing routes with one "providers"
        // entry proves a single request per fetch.
        FakeBroker broker(Json::parse(c.answer));
        auto settings = fetch_broker_providers(broker);
        EXPECT_EQ(broker.routes, std::vector<std::string>{"providers"}) << c.answer;
        if (c.settings) {
            ASSERT_TRUE(settings) << c.answer << ": " << settings.error().message;
            EXPECT_EQ(*settings, *c.settings) << c.answer;
        } else {
            ASSERT_FALSE(settings) << c.answer;
            // Every malformed answer gives this same error, whichever field was wrong.
            EXPECT_EQ(settings.error(),
                      sign_in::local_auth_error(sign_in::catalogue::providers_invalid))
                << c.answer;
        }
    }
}

// The 503 error has to come back unchanged and not as the error for a malformed answer. Two calls
// leave two routes, so a failure is neither remembered nor retried inside the fetch.
TEST(BrokerProviders, TransportFailureIsPassedOnAndEveryCallAsksAgain) {
    auto failure = sign_in::broker_status_error(503, "ref");
    FakeBroker broker{std::unexpected(failure)};
    for (int call = 0; call < 2; ++call) {
        auto settings = fetch_broker_providers(broker);
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), failure);
    }
    EXPECT_EQ(broker.routes.size(), 2u);
}

}  // namespace
}  // namespace yelt::workforce_broker
