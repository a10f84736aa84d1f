#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::oidc {

// The body of a successful token answer, of a code exchange or a refresh.
struct TokenResponse {
    std::string access_token;
    std::uint64_t expires_in = 0;  // seconds
    std::optional<std::string> refresh_token;
};

// Reads a token answer: a JSON object with the string access_token and the unsigned integer
// expires_in, and refresh_token as a string, null or absent. One of these members twice or of
// another type, a negative or fractional lifetime, or anything that is not such an object gives
// none. Other members are ignored.
std::optional<TokenResponse> read_token_response(std::string_view body);

}  // namespace yelt::oidc
