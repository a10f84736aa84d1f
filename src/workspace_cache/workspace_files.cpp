/*
 * Turns a scope into file names and prepares the directories they lie in. A scope is checked by
 * length, prefix and characters; the directory functions build on one another, from the data
 * directory to the member directory inside it, and stop at the first failure.
 */
#include "workspace_cache/workspace_files.hpp"

#include <algorithm>

#include "common/try.hpp"
#include "platform/durable_folders.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/cache_messages.hpp"

namespace yelt::workspace_cache {
namespace {

bool is_scope_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '%';
}

}  // namespace

bool is_valid_member_scope(std::string_view scope) {
    // The prefix is itself 7 bytes long, so "member-" alone passes.
    return scope.size() >= min_scope_bytes && scope.size() <= max_scope_bytes &&
           scope.starts_with(scope_prefix) && std::ranges::all_of(scope, is_scope_character);
}

WorkspaceFiles workspace_files(const std::filesystem::path& directory, std::string_view scope) {
    const auto named = [&](std::string_view suffix) {
        std::string name(scope);
        name.append(suffix);
        return directory / name;
    };
    // The initializers go by position and all have one type, so their order must match the fields
    // of WorkspaceFiles; a swap would still compile. Scope "member-a" gives "member-a.sealed"
    // first.
    return WorkspaceFiles{named(".sealed"), named(".sealed.backup"), named(".sealed.pending"),
                          named(".json"),   named(".backup.json"),   named(".pending")};
}

std::expected<std::filesystem::path, std::string> workspace_data_dir(
    const window::PathResolver& paths) {
    auto data_dir = YELT_TRY(paths.app_data_dir());
    YELT_TRY(platform::make_directories_durably(data_dir));
    return data_dir;
}

std::expected<std::filesystem::path, std::string> workspace_cache_dir(
    const window::PathResolver& paths, std::optional<std::string_view> scope) {
    auto data_dir = YELT_TRY(workspace_data_dir(paths));
    if (!scope) {
        return data_dir;
    }
    // Since workspace_files joins whatever scope it gets, this check has to come before it. A
    // refused scope leaves the member directory uncreated.
    if (!is_valid_member_scope(*scope)) {
        return std::unexpected(std::string(invalid_scope_message));
    }
    auto member_dir = data_dir / member_workspaces_dir_name;
    YELT_TRY(platform::make_directories_durably(member_dir));
    return member_dir;
}

}  // namespace yelt::workspace_cache
