// Token answers and the re-verification proof, as an identity provider (or whoever answers in
// its place) sends them. The input is an answer body; the readers must never fault, and what
// they accept must hold up against the JSON reader: a token answer's members are those of the
// JSON object, a proof's ID token is the body's "id_token".

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "fuzz_check.hpp"
#include "oidc/reauthentication.hpp"
#include "oidc/strict_json.hpp"
#include "oidc/token_response.hpp"

namespace {

// 43 URL-safe characters, as the re-verification's nonces are.
constexpr std::string_view nonce = "n0nce-0123456789abcdefghijklmnopqrstuvwxyzA";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = yelt::parse_json_text<nlohmann::json>(body);

    if (const auto token = yelt::oidc::read_token_response(body)) {
        if (!parsed.is_object() || !parsed.contains("access_token") ||
            parsed["access_token"] != token->access_token ||
            parsed["expires_in"] != token->expires_in) {
            yelt::fuzz::fail("a token answer read otherwise than the JSON reader reads it", body);
        }
        if (token->refresh_token && parsed["refresh_token"] != *token->refresh_token) {
            yelt::fuzz::fail("a refresh token that is not the answer's", body);
        }
    }

    if (const auto id_token = yelt::oidc::verify_pairing_proof(body, nonce)) {
        if (!parsed.is_object() || parsed.value("id_token", std::string()) != *id_token ||
            id_token->size() > yelt::oidc::max_id_token_bytes) {
            yelt::fuzz::fail("a proof's ID token that is not the body's", body);
        }
    }
    (void)yelt::oidc::is_verification_nonce(body);

    const auto single = yelt::oidc::read_object_with_single_members(body, {"a", "id_token"});
    if (single && (!parsed.is_object() || *single != parsed)) {
        yelt::fuzz::fail("the strict reader's object is not the JSON reader's", body);
    }
    return 0;
}
