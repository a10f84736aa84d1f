// The broker transport with a failing secure random source (planted under libc): no request id
// can be made, so nothing is sent and the call ends with the local connection error.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "sign_in/auth_catalogue.hpp"
#include "support/system_call_faults.hpp"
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

}  // namespace
}  // namespace yelt::workforce_broker
