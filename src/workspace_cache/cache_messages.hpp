#pragma once

#include <string_view>

namespace yelt::workspace_cache {

// The failure texts of the workspace cache, passed on unchanged to the interface.
inline constexpr std::string_view poisoned_lock_message =
    "poisoned lock: another task failed inside";
inline constexpr std::string_view job_failed_message = "Secure sign-in storage is unavailable.";
inline constexpr std::string_view too_large_message =
    "Sample workspace exceeds the local storage limit.";
inline constexpr std::string_view unsupported_workspace_message = "Unsupported sample workspace.";
inline constexpr std::string_view invalid_scope_message = "Invalid workspace cache scope.";
inline constexpr std::string_view storage_unavailable_message =
    "Secure workspace storage is unavailable.";
inline constexpr std::string_view invalid_key_message = "Workspace cache key is invalid.";
inline constexpr std::string_view encryption_unavailable_message =
    "Workspace cache encryption is unavailable.";
inline constexpr std::string_view plain_copy_not_removed_message =
    "The previous workspace copy could not be removed.";
// A stored document whose bytes are not UTF-8 text.
inline constexpr std::string_view not_utf8_message = "stream did not contain valid UTF-8";

}  // namespace yelt::workspace_cache
