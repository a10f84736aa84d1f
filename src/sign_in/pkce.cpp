#include "sign_in/pkce.hpp"

#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "platform/secure_random.hpp"

namespace yelt::sign_in {

std::string random_url_token(std::size_t byte_count) {
    return base64url_encode(platform::secure_random_bytes(byte_count));
}

std::string pkce_s256_challenge(std::string_view verifier) {
    return base64url_encode(sha256(verifier));
}

PkcePair new_pkce_pair() {
    PkcePair pair{random_url_token(64), {}};
    pair.challenge = pkce_s256_challenge(pair.verifier);
    return pair;
}

}  // namespace yelt::sign_in
