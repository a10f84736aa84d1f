#pragma once

// One command call's way to the sign-in broker: each request goes to the edition's broker origin
// under one request id, transient failures are sent again a bounded number of times, answers are
// read only up to a limit, and every failure becomes an AuthError naming the request.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/https_client.hpp"
#include "common/json.hpp"
#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"

namespace yelt::workforce_broker {

// Builds the HTTPS client with the given options; a failure text when it cannot.
using HttpsClientFactory = std::function<std::expected<std::unique_ptr<HttpsClient>, std::string>(
    const HttpsClientOptions&)>;

// Pauses the calling thread between sends.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds broker_timeout{20'000};
inline constexpr std::array<std::chrono::milliseconds, 5> broker_retry_delays = {
    std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000},
    std::chrono::milliseconds{4000}, std::chrono::milliseconds{8000},
    std::chrono::milliseconds{15000}};
inline constexpr std::size_t broker_max_body_bytes = 65'536;

// The options the broker's HTTPS client is built with.
HttpsClientOptions broker_client_options();

class BrokerTransport final : public BrokerApi {
  public:
    // `origin` is what `broker_origin` gave: an error there is the answer to every request, and
    // nothing is sent. The client is built at the first request that gets that far, once.
    BrokerTransport(std::expected<std::string, sign_in::AuthError> origin,
                    HttpsClientFactory make_client, Sleeper sleep);

    std::expected<Json, sign_in::AuthError> broker_get(std::string_view route) override;
    std::expected<Json, sign_in::AuthError> broker_post(std::string_view route,
                                                        const Json& body) override;

  private:
    std::expected<Json, sign_in::AuthError> request(std::string_view route, const Json* body);
    std::expected<HttpsClient*, sign_in::AuthError> client();

    std::expected<std::string, sign_in::AuthError> origin_;
    HttpsClientFactory make_client_;
    Sleeper sleep_;
    std::optional<std::expected<std::unique_ptr<HttpsClient>, sign_in::AuthError>> client_;
};

// The body code the broker sent with a non-2xx answer: a string of 1 to 80 bytes, an upper-case
// letter followed by upper-case letters, digits and "_"; none otherwise.
std::optional<std::string> broker_body_code(const std::optional<Json>& body);

// The request reference the broker sent in `x-yelt-reference`, when it is UUID text.
std::optional<std::string> broker_reference(const HttpsResponse& response);

// The text a request body is sent as: compact JSON, members sorted by name at every level.
std::string broker_body_text(const Json& body);

}  // namespace yelt::workforce_broker
