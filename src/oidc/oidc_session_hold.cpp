/*
 * Takes the two locks that guard the saved session and hands them over as one object, giving each
 * step's failure text the kind that tells the caller whether storage failed or a new sign-in is
 * needed.
 */
#include "oidc/oidc_session_hold.hpp"

#include <utility>

#include "account_storage/credential_namespace.hpp"
#include "account_storage/session_lock.hpp"
#include "common/try.hpp"

namespace yelt::oidc {

std::expected<OidcSessionHold, SessionFailure> hold_oidc_session(
    const SignInContext& context, std::optional<std::uint64_t> snapshot) {
    using enum SessionFailureKind;
    auto guard = YELT_TRY(failing_as(storage, context.guards.storage_mutex.lock()));
    // open_session_lock checks the namespace first; checked here before it, its failure is told
    // apart from the storage's.
    YELT_TRY(failing_as(needs_verification,
                        account_storage::credential_namespace(context.storage.bundle_id)));
    auto lock = YELT_TRY(
        failing_as(storage, account_storage::open_session_lock(
                                context.storage, account_storage::oidc_session_lock_name)));
    YELT_TRY(failing_as(storage, account_storage::try_lock_session(lock)));
    // Checked only once both locks are held, so that a generation raised while this job waited for
    // the mutex is noticed too.
    if (snapshot) {
        YELT_TRY(failing_as(needs_verification, context.guards.generation.ensure(*snapshot)));
    }
    return OidcSessionHold{std::move(guard), std::move(lock)};
}

}  // namespace yelt::oidc
