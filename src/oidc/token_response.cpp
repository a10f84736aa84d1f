/*
 * Turns a token endpoint's body into a TokenResponse, judging only the presence, the type and the
 * repetition of its members; how long a token or its lifetime may be is not decided here.
 */
#include "oidc/token_response.hpp"

#include "oidc/strict_json.hpp"

namespace yelt::oidc {

std::optional<TokenResponse> read_token_response(std::string_view body) {
    auto value =
        read_object_with_single_members(body, {"access_token", "expires_in", "refresh_token"});
    if (!value) {
        return std::nullopt;
    }
    const auto access = value->find("access_token");
    const auto lifetime = value->find("expires_in");
    // The lifetime must be written as a plain non-negative integer: 3600 passes, while -1, 3600.0
    // and "3600" in quotes do not.
    if (access == value->end() || !access->is_string() || lifetime == value->end() ||
        !lifetime->is_number_unsigned()) {
        return std::nullopt;
    }
    TokenResponse response;
    response.access_token = access->get<std::string>();
    response.expires_in = lifetime->get<std::uint64_t>();
    if (const auto refresh = value->find("refresh_token"); refresh != value->end()) {
        if (refresh->is_string()) {
            response.refresh_token = refresh->get<std::string>();
        } else if (!refresh->is_null()) {
            return std::nullopt;
        }
    }
    return response;
}

}  // namespace yelt::oidc
