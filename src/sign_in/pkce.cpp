/*
 * Makes random URL-safe tokens and PKCE pairs, where the challenge hashes the verifier's text and
 * not the random bytes behind it.
 */
#include "sign_in/pkce.hpp"

#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "common/try.hpp"
#include "platform/secure_random.hpp"

namespace yelt::sign_in {

std::expected<std::string, std::error_code> random_url_token(std::size_t byte_count) {
    auto bytes = YELT_TRY(platform::secure_random_bytes(byte_count));
    return base64url_encode(bytes);
}

std::string pkce_s256_challenge(std::string_view verifier) {
    return base64url_encode(sha256(verifier));
}

std::expected<PkcePair, std::error_code> new_pkce_pair() {
    auto verifier = YELT_TRY(random_url_token(64));
    PkcePair pair{std::move(verifier), {}};
    // Hashes the pair's own member, because the local `verifier` has been moved from.
    pair.challenge = pkce_s256_challenge(pair.verifier);
    return pair;
}

}  // namespace yelt::sign_in
