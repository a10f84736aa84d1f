#pragma once

#include <string_view>

namespace yelt::oidc {

// Every fault of the identity-provider configuration gives this one text.
inline constexpr std::string_view oidc_config_invalid_message =
    "Yelt sign-in is not configured correctly.";

}  // namespace yelt::oidc
