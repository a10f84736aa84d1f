#include "oidc/commands/refresh_auth_error.hpp"

#include "oidc/oidc_messages.hpp"
#include "sign_in/auth_catalogue.hpp"

namespace yelt::oidc {

sign_in::AuthError refresh_auth_error(std::string_view failure_text) {
    if (failure_text == provider_unreachable_message ||
        failure_text == refresh_response_invalid_message ||
        failure_text == provider_unavailable_marker) {
        return sign_in::identity_provider_unreachable_error();
    }
    if (failure_text.find("storage") != std::string_view::npos ||
        failure_text.find("vault") != std::string_view::npos) {
        return sign_in::storage_auth_error(failure_text);
    }
    return sign_in::identity_provider_verification_error(failure_text);
}

}  // namespace yelt::oidc
