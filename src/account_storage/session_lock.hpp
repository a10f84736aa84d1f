#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "account_storage/storage_context.hpp"
#include "platform/lock_file.hpp"

namespace yelt::account_storage {

// Guards the Microsoft work-account entry.
inline constexpr std::string_view oidc_session_lock_name = "oidc-session.lock";
// Guards the saved broker session and the account choice.
inline constexpr std::string_view account_session_lock_name = "account-session.lock";

// Opens (creating when missing, never truncating) the named lock file in the application data
// directory, creating the directory and its parents. An edition without a credential namespace
// gets its namespace text; a directory or link at the lock path, or any other failure, gets
// storage_unavailable_message. Takes no lock itself.
std::expected<platform::LockFile, std::string> open_session_lock(const StorageContext& context,
                                                                 std::string_view lock_file_name);

// The exclusive, non-waiting lock on a handle from open_session_lock; any failure, a lock held
// through another handle or process included, gives storage_busy_message.
std::expected<void, std::string> try_lock_session(platform::LockFile& lock);

// The text for a lock file that cannot be opened.
std::string lock_file_error(std::error_code error);

}  // namespace yelt::account_storage
