#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "account_storage/secure_storage_mutex.hpp"
#include "oidc/session_failure.hpp"
#include "oidc/sign_in_context.hpp"
#include "platform/lock_file.hpp"

namespace yelt::oidc {

// What a job holds while it reads or changes the saved work-account session: the storage
// mutex, then oidc-session.lock locked through its own handle. When the hold ends the file lock
// goes first, then the mutex.
struct OidcSessionHold {
    account_storage::SecureStorageGuard storage;
    platform::LockFile session_lock;
};

// Waits for the storage mutex, opens oidc-session.lock and takes its lock without waiting; each
// step that fails ends the hold with its own text (the mutex's, open_session_lock's,
// try_lock_session's), a storage failure but for a bundle without a credential namespace. With a
// snapshot, a session generation that has moved past it since (a sign-out came) fails the hold
// too, with the generation's text; that asks for a new sign-in.
std::expected<OidcSessionHold, SessionFailure> hold_oidc_session(
    const SignInContext& context, std::optional<std::uint64_t> snapshot);

}  // namespace yelt::oidc
