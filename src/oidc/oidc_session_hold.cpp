#include "oidc/oidc_session_hold.hpp"

#include <utility>

#include "account_storage/session_lock.hpp"

namespace yelt::oidc {

std::expected<OidcSessionHold, std::string> hold_oidc_session(
    const SignInContext& context, std::optional<std::uint64_t> snapshot) {
    auto storage = context.guards.storage_mutex.lock();
    if (!storage) {
        return std::unexpected(std::move(storage.error()));
    }
    auto lock = account_storage::open_session_lock(context.storage,
                                                   account_storage::oidc_session_lock_name);
    if (!lock) {
        return std::unexpected(std::move(lock.error()));
    }
    if (auto locked = account_storage::try_lock_session(*lock); !locked) {
        return std::unexpected(std::move(locked.error()));
    }
    if (snapshot) {
        if (auto same = context.guards.generation.ensure(*snapshot); !same) {
            return std::unexpected(std::move(same.error()));
        }
    }
    return OidcSessionHold{std::move(*storage), std::move(*lock)};
}

}  // namespace yelt::oidc
