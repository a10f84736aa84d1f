#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// OpenSSL's digest context, kept opaque here so that users need no OpenSSL header.
struct evp_md_ctx_st;

namespace yelt {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 through OpenSSL's EVP interface. A failure of the digest itself means the crypto
// library is broken; the process stops with a report instead of returning a wrong digest.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The digest of a text's bytes, as they are.
Sha256Digest sha256(std::string_view text);

// Incremental SHA-256 for data that arrives in pieces (a file written chunk by chunk).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // Returns the digest of everything added so far and starts over empty.
    Sha256Digest finish();

  private:
    ::evp_md_ctx_st* context_;
};

}  // namespace yelt
