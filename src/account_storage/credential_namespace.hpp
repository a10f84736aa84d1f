#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace yelt::account_storage {

// The credential-vault namespace of an edition, by exact, case-sensitive comparison of its
// bundle identifier; an identifier without one (the sandbox edition among them) gives
// no_credential_namespace_message.
std::expected<std::string, std::string> credential_namespace(std::string_view bundle_id);

}  // namespace yelt::account_storage
