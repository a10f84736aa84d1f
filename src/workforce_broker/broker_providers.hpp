#pragma once

#include <expected>

#include "sign_in/auth_error.hpp"
#include "workforce_broker/broker_api.hpp"

namespace yelt::workforce_broker {

// The broker's published settings that refresh and sign-out depend on.
struct BrokerProviders {
    bool refresh_recovery = false;         // an interrupted refresh can be recovered
    bool refresh_session_binding = false;  // refresh requests must name their session

    friend bool operator==(const BrokerProviders&, const BrokerProviders&) = default;
};

// Asks the broker for its `providers` settings, every time (nothing is cached). A transport
// failure is passed on; an answer of the wrong shape is AUTH_UNAVAILABLE.
std::expected<BrokerProviders, sign_in::AuthError> fetch_broker_providers(BrokerApi& broker);

// The settings read from a `providers` answer.
std::expected<BrokerProviders, sign_in::AuthError> read_broker_providers(const Json& answer);

}  // namespace yelt::workforce_broker
