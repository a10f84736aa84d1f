#include "workforce_broker/broker_providers.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"

namespace yelt::workforce_broker {

namespace {

// The sign-in options the answer must list; their values are the interface's business.
constexpr std::array<std::string_view, 3> required_options = {"google", "email", "microsoft"};

std::unexpected<sign_in::AuthError> malformed() {
    return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::providers_invalid));
}

// An optional flag: absent is false; present, only a boolean will do (none when it is not).
std::optional<bool> optional_flag(const Json& answer, std::string_view name) {
    auto member = answer.find(name);
    if (member == answer.end()) {
        return false;
    }
    if (!member->is_boolean()) {
        return std::nullopt;
    }
    return member->get<bool>();
}

}  // namespace

std::expected<BrokerProviders, sign_in::AuthError> read_broker_providers(const Json& answer) {
    if (!answer.is_object()) {
        return malformed();
    }
    for (auto option : required_options) {
        auto member = answer.find(option);
        if (member == answer.end() || !member->is_boolean()) {
            return malformed();
        }
    }
    auto recovery = optional_flag(answer, "refreshRecovery");
    auto binding = optional_flag(answer, "refreshSessionBinding");
    if (!recovery || !binding) {
        return malformed();
    }
    // Binding a refresh to its session needs the recoverable refresh that carries the session.
    if (*binding && !*recovery) {
        return malformed();
    }
    return BrokerProviders{*recovery, *binding};
}

std::expected<BrokerProviders, sign_in::AuthError> fetch_broker_providers(BrokerApi& broker) {
    auto answer = YELT_TRY(broker.broker_get("providers"));
    return read_broker_providers(answer);
}

}  // namespace yelt::workforce_broker
