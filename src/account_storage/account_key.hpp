#pragma once

#include <string>

#include "account_storage/native_oidc_config.hpp"

namespace yelt::account_storage {

// 64 lowercase hexadecimal digits: SHA-256 of authority, NUL, client id, NUL, scope, each as
// passed (no trimming, no normalising), so any difference, even a trailing "/" on the
// authority, names another stored session.
std::string account_key(const NativeOidcConfig& config);

}  // namespace yelt::account_storage
