#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "window/path_resolver.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// What cache work needs from the running application: its directories, the edition (for the
// key's credential namespace), the credential vault and the one WorkspaceLock. The vault and the
// lock must outlive the work.
struct CacheContext {
    window::PathResolver paths;
    std::string bundle_id;
    platform::CredentialVault& vault;
    WorkspaceLock& lock;
};

// Each of the three holds WorkspaceLock for all of its work, and the lock that other copies of
// the program share for all of its file and vault work, waiting while another holds either; a
// WorkspaceLock whose holder failed gives poisoned_lock_message. A copy of the program that dies
// holding the shared lock releases it and poisons nothing.

// The stored document text, or none when there is nothing to load. Without a scope, the plain
// sample workspace as stored; with one, the scope's sealed cache (or its migrated plain copy).
// A load needs no write access to answer what is stored: it holds the shared lock only for
// reading (shared with other loads), creates no directory, and works where the files, the lock
// file or their file system are read-only. Only a plain copy to migrate or a first cache key to
// make has it take the lock exclusively and write, and answer a failure to.
std::expected<std::optional<std::string>, std::string> load_workspace_blocking(
    const CacheContext& context, std::optional<std::string_view> scope);

// Stores the document after checking its size, its JSON and its two root keys, then the scope:
// plain as the sample workspace without a scope, sealed under the scope otherwise.
std::expected<void, std::string> save_workspace_blocking(const CacheContext& context,
                                                         std::string_view data,
                                                         std::optional<std::string_view> scope);

// Removes the sample workspace files and the member-workspaces directory with every scope's
// files; the key stays, in the vault and in the lock, and so does the cache lock file. Creates
// no directory. Every removal is flushed into its folder before the purge answers, so nothing it
// removed comes back after a power loss.
std::expected<void, std::string> purge_workspaces_blocking(const window::PathResolver& paths,
                                                           WorkspaceLock& lock);

}  // namespace yelt::workspace_cache
