#pragma once

#include "oidc/session_failure.hpp"
#include "sign_in/auth_error.hpp"

namespace yelt::oidc {

// The error record oidc_refresh answers with for a failure, by its kind: the provider out of
// reach or answering unusably is a temporary api failure; a storage or vault failure is
// SECURE_STORAGE_UNAVAILABLE; anything else asks for a new sign-in (SIGN_IN_NEEDS_VERIFICATION)
// with the text as its message.
sign_in::AuthError refresh_auth_error(const SessionFailure& failure);

}  // namespace yelt::oidc
