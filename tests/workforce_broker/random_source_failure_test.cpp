// The broker client with a failing secure random source (planted under libc): without a request
// id nothing is sent and the call ends with the local connection error; without a verifier a
// sign-in does not start.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "sign_in/auth_catalogue.hpp"
#include "support/headless_app.hpp"
#include "support/system_call_faults.hpp"
#include "workforce_broker/broker_commands.hpp"
#include "workforce_broker/broker_transport.hpp"

namespace yelt::workforce_broker {
namespace {

class CountingClient : public HttpsClient {
  public:
    explicit CountingClient(int& sent) : sent_(sent) {}
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest&) override {
        ++sent_;
        return HttpsResponse{200, {}, std::string("{}")};
    }

  private:
    int& sent_;
};

TEST(BrokerRandomSource, AFailingSourceSendsNothing) {
    int sent = 0;
    auto factory =
        [&sent](
            const HttpsClientOptions&) -> std::expected<std::unique_ptr<HttpsClient>, std::string> {
        return std::make_unique<CountingClient>(sent);
    };
    BrokerTransport transport(std::string("https://api.yelt.io"), factory,
                              [](std::chrono::milliseconds) {});
    {
        yelt::test::FailingRandomSource broken(EIO);
        auto answer = transport.broker_get("session");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  sign_in::local_auth_error(sign_in::catalogue::connection_unavailable));
    }
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(transport.broker_get("session").has_value());
    EXPECT_EQ(sent, 1);
}

// Through the dispatch of the production program: the verifier is drawn before anything is sent.
TEST(BrokerRandomSource, ASignInWithoutAVerifierDoesNotStart) {
    test_support::HeadlessApp app;
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    const auto baseline = handle.core().use_count();
    window::HeadlessBackend::CallResult answer;
    {
        yelt::test::FailingRandomSource broken(EIO);
        answer = app.invoke("workforce_sign_in_start", {{"method", "email"}});
    }
    // The command's frame holds the application a moment longer than its answer.
    while (handle.core().use_count() > baseline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(answer,
              (window::InvokeAnswer{
                  false, to_json(sign_in::local_auth_error(sign_in::catalogue::start_invalid))}));
}

}  // namespace
}  // namespace yelt::workforce_broker
