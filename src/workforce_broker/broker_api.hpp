#pragma once

#include <expected>
#include <string_view>

#include "common/json.hpp"
#include "sign_in/auth_error.hpp"

namespace yelt::workforce_broker {

// The two requests the broker operations make. A route is the path after "/auth/"; the answer is
// the broker's JSON, present and not null, or the request's failure.
class BrokerApi {
  public:
    virtual ~BrokerApi() = default;
    virtual std::expected<Json, sign_in::AuthError> broker_get(std::string_view route) = 0;
    virtual std::expected<Json, sign_in::AuthError> broker_post(std::string_view route,
                                                                const Json& body) = 0;
};

}  // namespace yelt::workforce_broker
