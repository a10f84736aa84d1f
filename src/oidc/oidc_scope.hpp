#pragma once

#include <string>
#include <string_view>

namespace yelt::oidc {

// The scope text sent to the identity provider: the configured words (split at Unicode white
// space, empty pieces dropped, order and duplicates kept), then each of "openid", "profile" and
// "offline_access" that is not among them yet, joined by single spaces.
std::string oidc_scope(std::string_view scope);

}  // namespace yelt::oidc
