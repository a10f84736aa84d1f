#pragma once

// Forgetting the work-account sign-in of one configuration on this computer: its saved refresh
// token is deleted from the vault. Nothing is sent to the identity provider.

#include <expected>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/sign_in_context.hpp"
#include "platform/lock_file.hpp"

namespace yelt::oidc {

// Try-locks the opened oidc-session.lock and deletes the entry; a missing entry is success.
std::expected<void, std::string> oidc_sign_out_locked(
    platform::LockFile lock, const SignInContext& context,
    const account_storage::NativeOidcConfig& config, std::string_view credential_namespace);

// The whole sign-out job: the storage mutex, oidc-session.lock, the deletion. The command has
// raised the generation before it queued this job.
std::expected<void, std::string> oidc_sign_out_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view credential_namespace);

}  // namespace yelt::oidc
