#include "oidc/oidc_session_hold.hpp"

#include <utility>

#include "account_storage/session_lock.hpp"
#include "common/try.hpp"

namespace yelt::oidc {

std::expected<OidcSessionHold, std::string> hold_oidc_session(
    const SignInContext& context, std::optional<std::uint64_t> snapshot) {
    auto storage = YELT_TRY(context.guards.storage_mutex.lock());
    auto lock = YELT_TRY(account_storage::open_session_lock(
        context.storage, account_storage::oidc_session_lock_name));
    YELT_TRY(account_storage::try_lock_session(lock));
    if (snapshot) {
        YELT_TRY(context.guards.generation.ensure(*snapshot));
    }
    return OidcSessionHold{std::move(storage), std::move(lock)};
}

}  // namespace yelt::oidc
