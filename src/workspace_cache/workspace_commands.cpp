/*
 * Connects the application's asynchronous commands to the blocking cache functions. A load or save
 * packs its arguments into a job, hands it to the runtime's vault lane and awaits it; inside the
 * job a vault is made, joined with the application's paths and shared WorkspaceLock into a
 * context, and passed to the blocking call. The two layers of result are then flattened into one.
 * A purge skips the lane and the vault and calls straight through.
 */
#include "workspace_cache/workspace_commands.hpp"

#include <utility>

#include "platform/secret_service_vault.hpp"
#include "window/runtime/runtime.hpp"
#include "workspace_cache/cache_messages.hpp"

namespace yelt::workspace_cache {
namespace {

// The view borrows the string inside the given optional, so that optional must outlive every use
// of the result.
std::optional<std::string_view> view_of(const std::optional<std::string>& scope) {
    if (!scope) {
        return std::nullopt;
    }
    return std::string_view(*scope);
}

// Runs cache work with the vault the program uses: the Secret Service of the desktop session.
// This is the one place that chooses it; everything below takes the vault as a parameter.
template <class Work>
auto with_program_vault(const window::AppHandle& app, Work&& work) {
    // The context refers to this local vault, so the work must finish before it returns and must
    // not keep the context.
    platform::SecretServiceVault vault;
    return std::forward<Work>(work)(cache_context(app, vault));
}

template <class T>
std::expected<T, std::string> job_result(
    std::expected<std::expected<T, std::string>, window::JobFailure>&& outcome) {
    // The outer error means the job did not complete, and its details give way to one fixed
    // message; an error from the cache work itself passes through unchanged.
    if (!outcome) {
        return std::unexpected(std::string(job_failed_message));
    }
    return std::move(*outcome);
}

}  // namespace

CacheContext cache_context(const window::AppHandle& app, platform::CredentialVault& vault) {
    return CacheContext{app.path(), app.config().identifier, vault, app.state<WorkspaceLock>()};
}

window::Task<std::expected<std::optional<std::string>, std::string>> load_workspace(
    window::AppHandle app, std::optional<std::string> scope) {
    // The closure owns its scope, because view_of points into it while the job runs.
    auto job = [app, scope = std::move(scope)] {
        return with_program_vault(app, [&](const CacheContext& context) {
            return load_workspace_blocking(context, view_of(scope));
        });
    };
    co_return job_result(co_await app.runtime().vault_work(job));
}

window::Task<std::expected<void, std::string>> save_workspace(window::AppHandle app,
                                                              std::string data,
                                                              std::optional<std::string> scope) {
    auto job = [app, data = std::move(data), scope = std::move(scope)] {
        return with_program_vault(app, [&](const CacheContext& context) {
            return save_workspace_blocking(context, data, view_of(scope));
        });
    };
    co_return job_result(co_await app.runtime().vault_work(job));
}

std::expected<void, std::string> purge_workspaces(const window::AppHandle& app,
                                                  WorkspaceLock& lock) {
    return purge_workspaces_blocking(app.path(), lock);
}

}  // namespace yelt::workspace_cache
