#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/credential_vault.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/task.hpp"
#include "workspace_cache/workspace_cache.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// The cache work's view of the running application: its paths, its edition and its
// WorkspaceLock, with the given credential vault.
CacheContext cache_context(const window::AppHandle& app, platform::CredentialVault& vault);

// The commands. load_workspace and save_workspace run their work as one job in the runtime's
// vault lane, with the desktop session's Secret Service as the vault; a job that does not
// complete answers job_failed_message. purge_workspaces runs on the calling thread and needs no
// vault.
window::Task<std::expected<std::optional<std::string>, std::string>> load_workspace(
    window::AppHandle app, std::optional<std::string> scope);
window::Task<std::expected<void, std::string>> save_workspace(window::AppHandle app,
                                                              std::string data,
                                                              std::optional<std::string> scope);
std::expected<void, std::string> purge_workspaces(const window::AppHandle& app,
                                                  WorkspaceLock& lock);

}  // namespace yelt::workspace_cache
