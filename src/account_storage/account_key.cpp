/*
 * Derives one fixed-length key from three configuration texts.
 */
#include "account_storage/account_key.hpp"

#include "common/hex.hpp"
#include "common/sha256.hpp"

namespace yelt::account_storage {

std::string account_key(const NativeOidcConfig& config) {
    std::string joined = config.authority;
    // Without the separators, "ab" with "c" and "a" with "bc" would hash alike.
    joined.push_back('\0');
    joined += config.client_id;
    joined.push_back('\0');
    joined += config.scope;
    return hex_lower(sha256(joined));
}

}  // namespace yelt::account_storage
