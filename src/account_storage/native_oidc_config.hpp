#pragma once

#include <string>

namespace yelt::account_storage {

// The identity-provider configuration the interface passes with every identity-provider and
// account command (JSON members authority, clientId, scope). Its three texts, exactly as
// received, also name the stored session (account_key.hpp).
struct NativeOidcConfig {
    std::string authority;
    std::string client_id;
    std::string scope;
};

}  // namespace yelt::account_storage
