#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/known_sealed_files.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {

// What the scoped branch of cache work holds while it holds WorkspaceLock: the cached key and the
// sealed files known to open.
struct HeldCache {
    std::optional<CacheKey>& key;
    KnownSealedFiles& opened;
};

using LoadAnswer = std::expected<std::optional<std::string>, std::string>;

// The scoped branch of a load, in the member-workspaces directory: the document of the sealed
// file when it opens, else that of its backup when that opens (a file that cannot be read counts
// as one that does not open); none when neither opens, so a sealed file under a key that is
// lost loads as nothing. The one error of a sealed file is a vault that cannot hand out the key
// now (locked or out of reach): that is storage_unavailable_message, never "nothing stored".
// Without a sealed file, a plain copy of the scope's document is sealed in its place and
// returned; when no key can be had, the plain text is returned and nothing changes.
LoadAnswer read_sealed_workspace(const std::filesystem::path& directory, std::string_view scope,
                                 const CacheKeySource& keys, HeldCache held);

// The same for a load that may not write: none (no answer) when answering needs a write, which
// is a migration of a plain copy or a first cache key; the caller then takes the cache for
// writing and calls read_sealed_workspace. It still removes the plain copies beside a sealed
// file that opens, when it can, as every load does.
std::optional<LoadAnswer> read_sealed_workspace_without_writing(
    const std::filesystem::path& directory, std::string_view scope, const CacheKeySource& keys,
    HeldCache held);

// The scoped branch of a save: seals the document (unless `sealed` already holds it sealed
// under the scope with the cached key) and puts it in place, then removes the scope's plain
// copies. The sealed file it replaces becomes the backup, unless that file does not open while
// the backup does: then the backup stays, and the file of no use is replaced. A file that does
// not open is first set aside as well (set_aside_unreadable, beside the copies set aside before
// it), so later saves never rotate it away; a failure to set it aside fails the save.
std::expected<void, std::string> write_sealed_workspace(const std::filesystem::path& directory,
                                                        std::string_view scope,
                                                        std::string_view text,
                                                        const std::optional<std::string>& sealed,
                                                        const CacheKeySource& keys, HeldCache held);

// Deletes the plain copy, its backup and its pending file, in that order, skipping those that do
// not exist; the first other failure stops there.
std::expected<void, std::string> remove_plain_workspace_copies(const WorkspaceFiles& files);

}  // namespace yelt::workspace_cache
