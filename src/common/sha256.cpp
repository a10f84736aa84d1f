/*
 * Wraps an OpenSSL digest context that each object owns, and stops the process when an OpenSSL
 * call reports failure. The context is initialised on construction and again after each digest, so
 * one object can hash several messages in turn. Move construction leaves the source with a null
 * context, which update and finish replace with a fresh one before use.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace yelt {
namespace {

[[noreturn]] void digest_failed() {
    std::fputs("yelt: the SHA-256 implementation failed\n", stderr);
    std::abort();
}

void require(int openssl_result) {
    if (openssl_result != 1) {
        digest_failed();
    }
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) {
        digest_failed();
    }
    require(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    // The former context passes to `other`, whose destructor frees it; assigning an object to
    // itself changes nothing.
    std::swap(context_, other.context_);
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (context_ == nullptr) {
        *this = Sha256();
    }
    require(EVP_DigestUpdate(context_, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    if (context_ == nullptr) {
        *this = Sha256();
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context_, digest.data(), &length));
    if (length != digest.size()) {
        digest_failed();
    }
    // A finalised context takes no more data until it is initialised again.
    require(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr));
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view text) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace yelt
