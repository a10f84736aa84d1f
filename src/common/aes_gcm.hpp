#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

// OpenSSL's cipher context, kept opaque here so that users need no OpenSSL header.
struct evp_cipher_ctx_st;

namespace yelt {

inline constexpr std::size_t aes256_key_size = 32;
inline constexpr std::size_t aes_gcm_nonce_size = 12;
inline constexpr std::size_t aes_gcm_tag_size = 16;

using AesGcmTag = std::array<std::uint8_t, aes_gcm_tag_size>;

// The cipher library refused an operation; carries nothing about the key or the data.
struct AesGcmFailure {};

// AES-256-GCM through OpenSSL's EVP interface, with a 12-byte nonce and the full 16-byte tag.
// One object holds one prepared key; it is not shared between threads.
class Aes256Gcm {
  public:
    static std::expected<Aes256Gcm, AesGcmFailure> create(
        std::span<const std::uint8_t, aes256_key_size> key);

    // Encrypts `input` into `output` (the same size; the two may be the very same buffer, but
    // must not overlap otherwise) and returns the tag.
    std::expected<AesGcmTag, AesGcmFailure> seal(
        std::span<const std::uint8_t, aes_gcm_nonce_size> nonce,
        std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> input,
        std::span<std::uint8_t> output);

    // Decrypts `input` into `output` under the same buffer rules. False when the tag does not
    // authenticate the data (or the library failed); `output` then holds nothing to use.
    bool open(std::span<const std::uint8_t, aes_gcm_nonce_size> nonce,
              std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> input,
              std::span<const std::uint8_t, aes_gcm_tag_size> tag, std::span<std::uint8_t> output);

  private:
    struct FreeContext {
        void operator()(::evp_cipher_ctx_st* context) const;
    };
    using Context = std::unique_ptr<::evp_cipher_ctx_st, FreeContext>;

    explicit Aes256Gcm(Context encrypt, Context decrypt)
        : encrypt_(std::move(encrypt)), decrypt_(std::move(decrypt)) {}

    Context encrypt_;
    Context decrypt_;
};

}  // namespace yelt
