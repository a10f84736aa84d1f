/*
 * Reads the saved account state as JSON, or records an account choice, on behalf of the main
 * window. Each command turns away other windows first, then hands one job to the runtime and waits
 * for it. Inside the job, with_account_storage gets the vault and the session lock ready and
 * passes them to the command's own storage step. The outcome comes back in two layers, job around
 * storage, which account_result folds into a single AuthError. The commands without the _with
 * suffix differ only in supplying the desktop vault.
 */
#include "workforce_broker/account_commands.hpp"

#include "account_storage/account_choice.hpp"
#include "account_storage/credential_namespace.hpp"
#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/try.hpp"
#include "platform/secret_service_vault.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "sign_in/oidc_config.hpp"
#include "window/app_config.hpp"
#include "window/path_resolver.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::workforce_broker {
namespace {

using window::main_window_label;

std::shared_ptr<platform::CredentialVault> desktop_vault() {
    return std::make_shared<platform::SecretServiceVault>();
}

// The storage both commands work on, checked in order: the configuration, the edition's
// credential namespace, the application data directory and account-session.lock. Gives the
// job's failure text otherwise.
template <class Work>
auto with_account_storage(const VaultMaker& make_vault, const window::AppHandle& app,
                          const account_storage::NativeOidcConfig& config, Work work)
    -> decltype(work(std::declval<platform::LockFile>(),
                     std::declval<const account_storage::StorageContext&>(), std::string())) {
    // A configuration that fails here ends the job before a vault is made or the lock is opened.
    YELT_TRY(sign_in::validate_oidc_config(config));
    const auto& bundle_id = app.config().identifier;
    auto ns = YELT_TRY(account_storage::credential_namespace(bundle_id));
    auto data_dir = app.path().app_data_dir();
    if (!data_dir) {
        // The path resolver's own error is dropped; the caller gets the fixed storage message
        // instead.
        return std::unexpected(std::string(account_storage::storage_unavailable_message));
    }
    // Held in this local so that the vault outlives both context, which is built on it, and the
    // call to work.
    auto vault = make_vault();
    account_storage::StorageContext context{bundle_id, *data_dir, *vault};
    auto lock = YELT_TRY(
        account_storage::open_session_lock(context, account_storage::account_session_lock_name));
    // Ownership of the lock passes to work, so how long it stays held is decided there and not
    // here.
    return work(std::move(lock), context, ns);
}

// Folds two layers of failure into one. An outer failure means the job did not complete, and its
// JobFailure is replaced by a fixed catalogue error. An inner one comes from the storage step, and
// its text is kept: a job that ran but found no data directory passes the first test, fails the
// second and gives storage_unavailable_error with that message.
template <class T>
std::expected<T, sign_in::AuthError> account_result(
    std::expected<std::expected<T, std::string>, window::JobFailure>&& outcome) {
    if (!outcome) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::storage_job_failed));
    }
    if (!*outcome) {
        return std::unexpected(sign_in::storage_unavailable_error(outcome->error()));
    }
    // A void success holds no value, so the move in the other branch would not compile for it.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(**outcome);
    }
}

}  // namespace

window::Task<std::expected<Json, sign_in::AuthError>> workforce_account_state_with(
    VaultMaker make_vault, window::Window window, window::AppHandle app,
    account_storage::NativeOidcConfig config) {
    // Tested before the job is built, so a refused window causes no vault work.
    if (window.label() != main_window_label) {
        co_return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::account_needs_main_window));
    }
    // The captured references point at this coroutine's by-value parameters. Those live in its
    // frame, which stays in place across the co_await, so they are still valid while the job runs.
    auto job = [&make_vault, &app, &config]() -> std::expected<Json, std::string> {
        return with_account_storage(
            make_vault, app, config,
            [&](platform::LockFile lock, const account_storage::StorageContext& context,
                const std::string& ns) -> std::expected<Json, std::string> {
                auto state = YELT_TRY(
                    account_storage::read_account_state(std::move(lock), context, config, ns));
                return account_storage::account_state_json(state);
            });
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return account_result(std::move(outcome));
}

window::Task<std::expected<void, sign_in::AuthError>> workforce_account_choose_with(
    VaultMaker make_vault, window::Window window, window::AppHandle app,
    account_storage::NativeOidcConfig config, std::optional<std::string> choice,
    std::optional<std::string> account_key) {
    if (window.label() != main_window_label) {
        co_return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::account_needs_main_window));
    }
    auto job = [&make_vault, &app, &config, &choice,
                &account_key]() -> std::expected<void, std::string> {
        return with_account_storage(
            make_vault, app, config,
            [&](platform::LockFile lock, const account_storage::StorageContext& context,
                const std::string& ns) -> std::expected<void, std::string> {
                // Views into strings the coroutine frame owns, valid for the whole job. An
                // argument that was not given stays nullopt, which choose_account can tell apart
                // from a string that was given.
                std::optional<std::string_view> kind;
                std::optional<std::string_view> key;
                if (choice) {
                    kind = *choice;
                }
                if (account_key) {
                    key = *account_key;
                }
                return account_storage::choose_account(std::move(lock), kind, key, context, config,
                                                       ns);
            });
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return account_result(std::move(outcome));
}

// Not a coroutine itself: the moved arguments end up in the frame of the _with coroutine, so the
// returned task refers to nothing local to this call.
window::Task<std::expected<Json, sign_in::AuthError>> workforce_account_state(
    window::Window window, window::AppHandle app, account_storage::NativeOidcConfig config) {
    return workforce_account_state_with(desktop_vault, std::move(window), std::move(app),
                                        std::move(config));
}

window::Task<std::expected<void, sign_in::AuthError>> workforce_account_choose(
    window::Window window, window::AppHandle app, account_storage::NativeOidcConfig config,
    std::optional<std::string> choice, std::optional<std::string> account_key) {
    return workforce_account_choose_with(desktop_vault, std::move(window), std::move(app),
                                         std::move(config), std::move(choice),
                                         std::move(account_key));
}

}  // namespace yelt::workforce_broker
