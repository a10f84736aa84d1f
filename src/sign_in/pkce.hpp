#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace yelt::sign_in {

// n fresh bytes from the system's secure random source as URL-safe base64 without padding:
// 32 bytes give 43 characters, 64 give 86. A failing source gives its error; each caller
// answers with the failure text of the step that needed the token.
std::expected<std::string, std::error_code> random_url_token(std::size_t byte_count);

// The RFC 7636 S256 code challenge: SHA-256 of the verifier's text, URL-safe base64 without
// padding (43 characters).
std::string pkce_s256_challenge(std::string_view verifier);

inline constexpr std::string_view pkce_method = "S256";

// A PKCE verifier (64 random bytes, 86 characters) with its S256 challenge, or the random
// source's error.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
std::expected<PkcePair, std::error_code> new_pkce_pair();

}  // namespace yelt::sign_in
