#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {

// The scoped branch of a load, in the member-workspaces directory: the document of the sealed
// file when it opens; none when it is damaged, unreadable or sealed under another key or scope.
// The one error of a sealed file is a vault that cannot hand out the key now (locked or out of
// reach): that is storage_unavailable_message, never "nothing stored". Without a sealed file, a
// plain copy of the scope's document is sealed in its place and returned; when no key can be had,
// the plain text is returned and nothing changes. Runs while the caller holds WorkspaceLock, whose
// value is `cached_key`.
std::expected<std::optional<std::string>, std::string> read_sealed_workspace(
    const std::filesystem::path& directory, std::string_view scope, const CacheKeySource& keys,
    std::optional<CacheKey>& cached_key);

// The scoped branch of a save: seals the document (unless `sealed` already holds it sealed
// under the scope with the cached key) and puts it in place, then removes the scope's plain
// copies.
std::expected<void, std::string> write_sealed_workspace(const std::filesystem::path& directory,
                                                        std::string_view scope,
                                                        std::string_view text,
                                                        const std::optional<std::string>& sealed,
                                                        const CacheKeySource& keys,
                                                        std::optional<CacheKey>& cached_key);

// Deletes the plain copy, its backup and its pending file, in that order, skipping those that do
// not exist; the first other failure stops there.
std::expected<void, std::string> remove_plain_workspace_copies(const WorkspaceFiles& files);

}  // namespace yelt::workspace_cache
