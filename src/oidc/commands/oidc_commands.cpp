/*
 * Runs the identity-provider commands as coroutines that split their work in two: quick checks and
 * the step on the session generation happen first, then the blocking work runs as one vault_work
 * job. The entry points without a platform argument take the program's platform and await the
 * matching _on coroutine. Sign-in, re-verification and refresh carry a snapshot of the generation
 * into their job, and sign-out advances the generation so that those snapshots go stale. Each job
 * captures the platform pointer and the app handle by value, which keeps both alive while it is
 * queued and running.
 */
#include "oidc/commands/oidc_commands.hpp"

#include "account_storage/credential_namespace.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/try.hpp"
#include "oidc/browser_sign_in.hpp"
#include "oidc/commands/refresh_auth_error.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "oidc/reauthentication.hpp"
#include "oidc/sign_in_context.hpp"
#include "oidc/sign_out.hpp"
#include "oidc/token_refresh.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "sign_in/oidc_config.hpp"
#include "window/path_resolver.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::oidc {

// The client factory in the result captures the platform by reference, so the caller must keep the
// platform alive for as long as the context is used. The jobs below do this by building the
// context inside the lambda that owns the shared pointer.
SignInContext job_context(const window::AppHandle& app, IdentityProviderPlatform& platform) {
    auto data_dir = app.path().app_data_dir();
    return SignInContext{
        account_storage::StorageContext{app.config().identifier,
                                        data_dir ? *data_dir : std::filesystem::path(),
                                        platform.vault()},
        app.state<IdentityProviderGuards>(),
        platform.browser(),
        [&platform](const HttpsClientOptions& options) { return platform.https_client(options); },
        CallbackTimings{},
    };
}

namespace {

// A job's result, or the storage text when the job gave none.
template <class T>
std::expected<T, std::string> job_result(
    std::expected<std::expected<T, std::string>, window::JobFailure>&& outcome) {
    // There are two layers of failure. The outer one means that the job delivered no result, and
    // its details give way to the fixed storage text.
    if (!outcome) {
        return std::unexpected(std::string(account_storage::storage_unavailable_message));
    }
    // The inner expected passes through untouched, so an error from the work itself keeps its own
    // text.
    return std::move(*outcome);
}

}  // namespace

// The configuration, hint and namespace are moved into the job, which therefore depends on nothing
// in the caller's frame.
window::Task<std::expected<NativeOidcSession, std::string>> oidc_sign_in_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config, std::optional<std::string> login_hint) {
    auto space = YELT_CO_TRY(account_storage::credential_namespace(app.config().identifier));
    // Read before the job is queued, so a sign-out that comes while the job still waits for its
    // turn counts as well. Read inside the job, the value would already include that sign-out and
    // the sign-in would go on.
    const auto snapshot = app.state<IdentityProviderGuards>().generation.current();
    auto job = [platform, app, config = std::move(config), login_hint = std::move(login_hint),
                space = std::move(space), snapshot] {
        return oidc_sign_in_blocking(job_context(app, *platform), config, login_hint, space,
                                     snapshot);
    };
    co_return job_result(co_await app.runtime().vault_work(job));
}

window::Task<std::expected<std::string, std::string>> oidc_pairing_reauthenticate_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config, std::string nonce, std::optional<std::string> login_hint) {
    // The namespace is not used further: an edition without one gets no re-verification.
    YELT_CO_TRY(account_storage::credential_namespace(app.config().identifier));
    // Taken before queueing for the same reason as in oidc_sign_in_on: a sign-out during the wait
    // must make this value stale.
    const auto snapshot = app.state<IdentityProviderGuards>().generation.current();
    auto job = [platform, app, config = std::move(config), nonce = std::move(nonce),
                login_hint = std::move(login_hint), snapshot] {
        return oidc_pairing_reauthenticate_blocking(job_context(app, *platform), config, nonce,
                                                    login_hint, snapshot);
    };
    co_return job_result(co_await app.runtime().vault_work(job));
}

// The error type here is AuthError, not a string, so each failure is converted by hand instead of
// going through job_result.
window::Task<std::expected<NativeOidcSession, sign_in::AuthError>> oidc_refresh_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config) {
    auto space = account_storage::credential_namespace(app.config().identifier);
    if (!space) {
        // No job has been queued and no snapshot taken when this returns.
        co_return std::unexpected(sign_in::storage_auth_error(space.error()));
    }
    const auto snapshot = app.state<IdentityProviderGuards>().generation.current();
    auto job = [platform, app, config = std::move(config), space = std::move(*space), snapshot] {
        return oidc_refresh_blocking(job_context(app, *platform), config, space, snapshot);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    if (!outcome) {
        // A job that gave no result is treated as a storage failure, so it goes through the same
        // mapping as the failures the job reports itself.
        co_return std::unexpected(refresh_auth_error(
            SessionFailure{SessionFailureKind::storage,
                           std::string(account_storage::storage_unavailable_message)}));
    }
    if (!*outcome) {
        co_return std::unexpected(refresh_auth_error(outcome->error()));
    }
    // The first dereference opens the job's result and the second the session in it; both were
    // checked above.
    co_return std::move(**outcome);
}

window::Task<std::expected<void, std::string>> oidc_sign_out_on(
    std::shared_ptr<IdentityProviderPlatform> platform, window::AppHandle app,
    NativeOidcConfig config) {
    // Both checks come before the generation is raised, so a rejected configuration or edition
    // leaves the sign-ins under way undisturbed.
    YELT_CO_TRY(sign_in::validate_oidc_config(config));
    auto space = YELT_CO_TRY(account_storage::credential_namespace(app.config().identifier));
    // Raised before the job is queued: whatever is under way stops at its next check, even while
    // this job still waits for the storage mutex. It stays raised whatever the job gives.
    app.state<IdentityProviderGuards>().generation.advance();
    // Takes no snapshot, unlike the other jobs: the generation was raised by this very command.
    auto job = [platform, app, config = std::move(config), space = std::move(space)] {
        return oidc_sign_out_blocking(job_context(app, *platform), config, space);
    };
    co_return job_result(co_await app.runtime().vault_work(job));
}

// The coroutine gets its own shared pointer to the platform and copies it into the job, so nothing
// here has to hold on to it.
window::Task<std::expected<NativeOidcSession, std::string>> oidc_sign_in(
    window::AppHandle app, NativeOidcConfig config, std::optional<std::string> login_hint) {
    auto running = oidc_sign_in_on(program_identity_provider_platform(), std::move(app),
                                   std::move(config), std::move(login_hint));
    co_return co_await running;
}

window::Task<std::expected<std::string, std::string>> oidc_pairing_reauthenticate(
    window::AppHandle app, NativeOidcConfig config, std::string nonce,
    std::optional<std::string> login_hint) {
    auto running =
        oidc_pairing_reauthenticate_on(program_identity_provider_platform(), std::move(app),
                                       std::move(config), std::move(nonce), std::move(login_hint));
    co_return co_await running;
}

window::Task<std::expected<NativeOidcSession, sign_in::AuthError>> oidc_refresh(
    window::AppHandle app, NativeOidcConfig config) {
    auto running =
        oidc_refresh_on(program_identity_provider_platform(), std::move(app), std::move(config));
    co_return co_await running;
}

window::Task<std::expected<void, std::string>> oidc_sign_out(window::AppHandle app,
                                                             NativeOidcConfig config) {
    auto running =
        oidc_sign_out_on(program_identity_provider_platform(), std::move(app), std::move(config));
    co_return co_await running;
}

}  // namespace yelt::oidc
