#pragma once

// A fresh, interactive login in the default browser whose ID token proves again that the member
// controls the work account. Nothing is read from or written to the vault.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/native_oidc_config.hpp"
#include "oidc/sign_in_context.hpp"

namespace yelt::oidc {

// The scope of every re-verification, in place of the configured one.
inline constexpr std::string_view reauthentication_scope = "openid profile";
inline constexpr std::size_t max_proof_bytes = 65536;
inline constexpr std::size_t max_id_token_bytes = 16384;

// 43 characters from A-Z, a-z, 0-9, "-" and "_" (32 random bytes in URL-safe base64).
bool is_verification_nonce(std::string_view nonce);

// The ID token of a token endpoint body {"id_token": "..."} when it is three non-empty
// URL-safe segments, at most 16384 bytes, whose middle segment is strict unpadded base64url of a
// JSON object with the string member "nonce" equal to the expected nonce. Signature, issuer,
// audience and times are the caller's business. Anything else:
// verification_proof_invalid_message.
std::expected<std::string, std::string> verify_pairing_proof(std::string_view body,
                                                             std::string_view expected_nonce);

// The re-verification with the storage mutex held by the caller.
std::expected<std::string, std::string> run_oidc_reauthentication(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view nonce, const std::optional<std::string>& login_hint, std::uint64_t snapshot);

// The whole job: the storage mutex (no lock file), then the re-verification.
std::expected<std::string, std::string> oidc_pairing_reauthenticate_blocking(
    const SignInContext& context, const account_storage::NativeOidcConfig& config,
    std::string_view nonce, const std::optional<std::string>& login_hint, std::uint64_t snapshot);

}  // namespace yelt::oidc
