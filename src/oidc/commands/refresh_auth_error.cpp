/*
 * Turns a refresh failure into an error record by its kind; the failure's text is dropped when the
 * provider is unavailable.
 */
#include "oidc/commands/refresh_auth_error.hpp"

#include "sign_in/auth_catalogue.hpp"

namespace yelt::oidc {

sign_in::AuthError refresh_auth_error(const SessionFailure& failure) {
    switch (failure.kind) {
        case SessionFailureKind::provider_unavailable:
            return sign_in::identity_provider_unreachable_error();
        case SessionFailureKind::storage:
            return sign_in::storage_auth_error(failure.text);
        // Shares the return after the switch, which also gives the function a result for a value
        // outside the enumerators.
        case SessionFailureKind::needs_verification:
            break;
    }
    return sign_in::identity_provider_verification_error(failure.text);
}

}  // namespace yelt::oidc
