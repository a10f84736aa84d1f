#pragma once

// Which sign-in broker an edition talks to. Only the production and qualification editions have
// one, on the host of their workspace service API; the compiled-in broker base must name exactly
// that origin, or the edition's broker requests are refused.

#include <expected>
#include <string>
#include <string_view>

#include "config/deployment_values.hpp"
#include "sign_in/auth_error.hpp"

namespace yelt::workforce_broker {

// The editions that have a broker, by bundle identifier, with their workspace service APIs.
// Identifiers are compared exactly, case included.
struct BrokerEditions {
    std::string_view production_id;
    std::string_view qualification_id;
    std::string_view production_api_origin = deployment::product_api_origin;
    std::string_view qualification_api_origin = deployment::qualification_api_origin;
};

// "https://" and the host of an API origin, without port or path; empty when the text is not an
// absolute URL with a host.
std::string broker_origin_of_api(std::string_view api_origin);

// The compiled-in broker base every edition passes to `broker_origin`: the production broker
// origin.
std::string configured_broker_base();

// The origin the edition's broker requests go to (no trailing "/"), or AUTH_CONNECTION_UNAVAILABLE
// when the edition has no broker or `configured_base` is not that broker's origin, optionally with
// the path "/", "/v1" or "/v1/". An empty base stands for the edition's own broker origin.
std::expected<std::string, sign_in::AuthError> broker_origin(std::string_view bundle_id,
                                                             std::string_view configured_base,
                                                             const BrokerEditions& editions);

}  // namespace yelt::workforce_broker
