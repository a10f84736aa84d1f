#include "oidc/commands/refresh_auth_error.hpp"

#include "oidc/oidc_messages.hpp"
#include "workforce_broker/auth_catalogue.hpp"

namespace yelt::oidc {

workforce_broker::AuthError refresh_auth_error(std::string_view failure_text) {
    if (failure_text == provider_unreachable_message ||
        failure_text == refresh_response_invalid_message ||
        failure_text == provider_unavailable_marker) {
        return workforce_broker::identity_provider_unreachable_error();
    }
    if (failure_text.find("storage") != std::string_view::npos ||
        failure_text.find("vault") != std::string_view::npos) {
        return workforce_broker::storage_auth_error(failure_text);
    }
    return workforce_broker::identity_provider_verification_error(failure_text);
}

}  // namespace yelt::oidc
