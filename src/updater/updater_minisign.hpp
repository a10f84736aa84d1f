#pragma once

// minisign public keys and signatures, checked with Ed25519 (and BLAKE2b-512 for prehashed
// signatures) through OpenSSL.
//
// A public key text is two lines: "untrusted comment: ..." and the base64 of the algorithm "Ed",
// the 8-byte key id and the 32-byte Ed25519 key. A signature text is four lines: the untrusted
// comment, the base64 of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512
// digest is), the key id and the 64-byte signature, "trusted comment: ...", and the base64 of the
// global signature, which signs the 64-byte signature followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace yelt::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
    Legacy,     // "Ed": the whole file is signed
    Prehashed,  // "ED": the file's BLAKE2b-512 digest is signed
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The two-line public key text.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The four-line signature text; the failure is the member's sentence.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// A key id as minisign prints it: the 8 bytes read as a little-endian number, in upper-case hex
// without leading zeros.
std::string key_id_text(const MinisignKeyId& key_id);

// The version a trusted comment states it was signed for: the value of its first field
// "version:<value>", fields being separated by tabs or blanks. None when no field names one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Checks what can be checked before the package is at hand: the key id, the global signature
// over signature and trusted comment, and the signed version against the announced one (when
// the comment states none, that is refused only when `require_signed_version` holds).
std::expected<void, std::string> verify_signature_statement(const MinisignPublicKey& key,
                                                            const MinisignSignature& signature,
                                                            std::string_view announced_version,
                                                            bool require_signed_version);

// Collects a package as it passes (downloaded or copied) and checks it against a signature whose
// statement was verified: a prehashed signature needs only the running BLAKE2b-512 digest, a
// legacy one keeps the bytes, since it signs the file itself.
class PackageVerifier {
  public:
    PackageVerifier(MinisignPublicKey key, MinisignSignature signature);
    ~PackageVerifier();
    PackageVerifier(PackageVerifier&&) noexcept;
    PackageVerifier& operator=(PackageVerifier&&) noexcept;
    PackageVerifier(const PackageVerifier&) = delete;
    PackageVerifier& operator=(const PackageVerifier&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // True when the signature holds for everything added.
    bool finish();

  private:
    MinisignPublicKey key_;
    MinisignSignature signature_;
    ::evp_md_ctx_st* digest_ = nullptr;
    std::vector<std::uint8_t> bytes_;
};

// Ed25519 over `message` with the 32-byte key.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> sig,
                    std::span<const std::uint8_t> message);

}  // namespace yelt::updater
