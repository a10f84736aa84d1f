#pragma once

// Forgetting the work-account sign-in of one configuration on this computer: its saved refresh
// token is deleted from the vault. Nothing is sent to the identity provider.

#include <expected>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/sign_in_context.hpp"

namespace yelt::oidc {

// The whole sign-out job: the storage mutex, oidc-session.lock (hold_oidc_session), then the
// deletion; a missing entry is success. The command has raised the generation before it queued
// this job.
std::expected<void, std::string> oidc_sign_out_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace);

}  // namespace yelt::oidc
