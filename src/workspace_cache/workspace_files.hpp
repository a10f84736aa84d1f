#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "window/path_resolver.hpp"

namespace yelt::workspace_cache {

// The directory of every scope's cache files, inside the application data directory.
inline constexpr std::string_view member_workspaces_dir_name = "member-workspaces";

// The plain sample workspace, directly in the application data directory.
inline constexpr std::string_view sample_workspace_name = "sample-workspace-v1.json";
inline constexpr std::string_view sample_workspace_pending_name = "sample-workspace-v1.pending";
inline constexpr std::string_view sample_workspace_backup_name = "sample-workspace-v1.backup.json";
// The backup's content gets a second name under the backup's name with this suffix before it is
// renamed onto the backup; a crash in between leaves a full copy under that name, which purge
// removes, load never reads, and the next save replaces.
inline constexpr std::string_view backup_pending_suffix = ".pending";
inline constexpr std::string_view sample_workspace_backup_pending_name =
    "sample-workspace-v1.backup.json.pending";

inline constexpr std::size_t min_scope_bytes = 7;
inline constexpr std::size_t max_scope_bytes = 1023;
inline constexpr std::string_view scope_prefix = "member-";

// A member scope is 7 to 1023 bytes, begins with "member-" and holds only ASCII letters, digits,
// "-", "_" and "%": a single path component without separators or dots.
bool is_valid_member_scope(std::string_view scope);

// The six files of one scope, in the member-workspaces directory.
struct WorkspaceFiles {
    std::filesystem::path sealed;
    std::filesystem::path sealed_backup;
    std::filesystem::path sealed_pending;
    std::filesystem::path plain;
    std::filesystem::path plain_backup;
    std::filesystem::path plain_pending;
};

// Joins the directory with the scope and each file's suffix; checks nothing.
WorkspaceFiles workspace_files(const std::filesystem::path& directory, std::string_view scope);

// The application data directory, created with its parents when missing (each new folder is
// flushed into its parent, so a save that answers after it keeps it after a power loss).
std::expected<std::filesystem::path, std::string> workspace_data_dir(
    const window::PathResolver& paths);

// The directory a load or save works in: the application data directory (created when missing)
// without a scope, its member-workspaces directory (created too, as durably) for a valid scope. The
// data directory is created before the scope is checked.
std::expected<std::filesystem::path, std::string> workspace_cache_dir(
    const window::PathResolver& paths, std::optional<std::string_view> scope);

}  // namespace yelt::workspace_cache
