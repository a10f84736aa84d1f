#pragma once

// The interface's account commands: which sign-in kinds are saved and which one is chosen, and
// recording (or clearing) that choice. Both run their storage work as one job in the runtime's
// vault lane; every failure of the job is SECURE_STORAGE_UNAVAILABLE with the job's text.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_storage/native_oidc_config.hpp"
#include "common/json.hpp"
#include "platform/credential_vault.hpp"
#include "sign_in/auth_error.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/task.hpp"
#include "window/window.hpp"

namespace yelt::workforce_broker {

// Makes the credential vault a job works with.
using VaultMaker = std::function<std::shared_ptr<platform::CredentialVault>()>;

window::Task<std::expected<Json, sign_in::AuthError>> workforce_account_state_with(
    VaultMaker make_vault, window::Window window, window::AppHandle app,
    account_storage::NativeOidcConfig config);
window::Task<std::expected<void, sign_in::AuthError>> workforce_account_choose_with(
    VaultMaker make_vault, window::Window window, window::AppHandle app,
    account_storage::NativeOidcConfig config, std::optional<std::string> choice,
    std::optional<std::string> account_key);

// The commands as the dispatch calls them, with the desktop session's Secret Service.
window::Task<std::expected<Json, sign_in::AuthError>> workforce_account_state(
    window::Window window, window::AppHandle app, account_storage::NativeOidcConfig config);
window::Task<std::expected<void, sign_in::AuthError>> workforce_account_choose(
    window::Window window, window::AppHandle app, account_storage::NativeOidcConfig config,
    std::optional<std::string> choice, std::optional<std::string> account_key);

}  // namespace yelt::workforce_broker
