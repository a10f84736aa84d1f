#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/https_client.hpp"

namespace yelt::oidc {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "http://localhost:" and the listener's port, nothing after it.
std::string loopback_redirect_uri(std::uint16_t port);

// The authorisation endpoint with the fields appended as a form-encoded query.
std::expected<std::string, std::string> authorization_address(std::string_view authority,
                                                              const FormFields& fields);

// The login hint when it is 1 to 320 bytes long; none otherwise.
std::optional<std::string_view> usable_login_hint(const std::optional<std::string>& hint);

// A form POST to the token endpoint of the authority.
std::expected<HttpsRequest, std::string> token_request(std::string_view authority,
                                                       const FormFields& fields);

// True for a status from 200 to 299.
inline bool is_success_status(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace yelt::oidc
