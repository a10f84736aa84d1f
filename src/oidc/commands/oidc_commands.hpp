#pragma once

// The identity-provider commands: oidc_sign_in, oidc_pairing_reauthenticate, oidc_refresh and
// oidc_sign_out. Each checks what it can on the runtime, reads or raises the session generation,
// and runs its storage and network work as one job in the runtime's vault lane.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/commands/identity_provider_platform.hpp"
#include "oidc/oidc_session.hpp"
#include "oidc/sign_in_context.hpp"
#include "sign_in/auth_error.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/task.hpp"

namespace yelt::oidc {

using account_storage::NativeOidcConfig;

// What a job of these commands works with: the edition, its data directory (none when it cannot
// be resolved, which the lock file then reports as unavailable storage), the platform's
// services, and the callback wait with the program's own limits.
SignInContext job_context(const window::AppHandle& app, IdentityProviderPlatform& platform);

// The commands as the dispatch runs them, on the program's platform.
window::Task<std::expected<NativeOidcSession, std::string>> oidc_sign_in(
    window::AppHandle app, NativeOidcConfig config, std::optional<std::string> login_hint);
window::Task<std::expected<std::string, std::string>> oidc_pairing_reauthenticate(
    window::AppHandle app, NativeOidcConfig config, std::string nonce,
    std::optional<std::string> login_hint);
window::Task<std::expected<NativeOidcSession, sign_in::AuthError>> oidc_refresh(
    window::AppHandle app, NativeOidcConfig config);
window::Task<std::expected<void, std::string>> oidc_sign_out(window::AppHandle app,
                                                             NativeOidcConfig config);

// The same on a given platform.
window::Task<std::expected<NativeOidcSession, std::string>> oidc_sign_in_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config, std::optional<std::string> login_hint);
window::Task<std::expected<std::string, std::string>> oidc_pairing_reauthenticate_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config, std::string nonce, std::optional<std::string> login_hint);
window::Task<std::expected<NativeOidcSession, sign_in::AuthError>> oidc_refresh_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config);
window::Task<std::expected<void, std::string>> oidc_sign_out_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config);

}  // namespace yelt::oidc
