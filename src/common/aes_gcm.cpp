/*
 * Encrypts and decrypts with one AES-256 key by driving two OpenSSL contexts, one for each
 * direction. Creation loads the key into both; each seal or open then sets only a nonce, which
 * starts a new message. Within a message the order is fixed: nonce, associated data, text, then
 * the tag. Every OpenSSL result passes through one check, and the first failure ends the
 * operation.
 */
#include "common/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace yelt {
namespace {

// EVP counts lengths in int; larger inputs go through in pieces of this size.
constexpr std::size_t max_update = std::size_t{1} << 30;

// OpenSSL reports success as 1 and some failures as negative numbers, which a plain truth test
// would take for success.
bool ok(int openssl_result) {
    return openssl_result == 1;
}

// Feeds the text through in pieces, so 2.5 GiB goes as 1, 1 and 0.5 GiB. GCM gives out as many
// bytes as it takes in, so one offset serves both buffers and any other count is a failure. The
// output must be at least as long as the input, which callers check first. Empty input succeeds
// without a call.
template <class Update>
bool update_in_pieces(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                      Update update) {
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t piece = std::min(max_update, input.size() - done);
        int written = 0;
        if (!ok(update(output.data() + done, &written, input.data() + done,
                       static_cast<int>(piece))) ||
            written != static_cast<int>(piece)) {
            return false;
        }
        done += piece;
    }
    return true;
}

bool add_associated_data(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> associated_data,
                         int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*,
                                       int)) {
    for (std::size_t done = 0; done < associated_data.size();) {
        const std::size_t piece = std::min(max_update, associated_data.size() - done);
        int ignored = 0;
        // The null output pointer is what marks these bytes as associated data: they are
        // authenticated but produce no output. The update function must match the direction of the
        // context.
        if (!ok(update(context, nullptr, &ignored, associated_data.data() + done,
                       static_cast<int>(piece)))) {
            return false;
        }
        done += piece;
    }
    return true;
}

}  // namespace

void Aes256Gcm::FreeContext::operator()(::evp_cipher_ctx_st* context) const {
    EVP_CIPHER_CTX_free(context);
}

std::expected<Aes256Gcm, AesGcmFailure> Aes256Gcm::create(
    std::span<const std::uint8_t, aes256_key_size> key) {
    Context encrypt(EVP_CIPHER_CTX_new());
    Context decrypt(EVP_CIPHER_CTX_new());
    // The nonce stays null here because it comes with each message. GCM's default nonce length in
    // OpenSSL is 12 bytes, the same as aes_gcm_nonce_size, so no length has to be set.
    if (!encrypt || !decrypt ||
        !ok(EVP_EncryptInit_ex(encrypt.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr)) ||
        !ok(EVP_DecryptInit_ex(decrypt.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr))) {
        return std::unexpected(AesGcmFailure{});
    }
    return Aes256Gcm(std::move(encrypt), std::move(decrypt));
}

std::expected<AesGcmTag, AesGcmFailure> Aes256Gcm::seal(
    std::span<const std::uint8_t, aes_gcm_nonce_size> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> input,
    std::span<std::uint8_t> output) {
    EVP_CIPHER_CTX* context = encrypt_.get();
    AesGcmTag tag{};
    std::array<unsigned char, aes_gcm_tag_size> final_block{};
    int final_length = 0;
    // The chain stops at the first failure and keeps the steps in order; the tag can be read only
    // after the final step. The caller must never use a nonce twice with the same key, since GCM
    // loses its protection then.
    if (output.size() != input.size() ||
        !ok(EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data())) ||
        !add_associated_data(context, associated_data, EVP_EncryptUpdate) ||
        !update_in_pieces(
            input, output,
            [context](unsigned char* out, int* written, const unsigned char* in, int length) {
                return EVP_EncryptUpdate(context, out, written, in, length);
            }) ||
        !ok(EVP_EncryptFinal_ex(context, final_block.data(), &final_length)) || final_length != 0 ||
        !ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                                tag.data()))) {
        return std::unexpected(AesGcmFailure{});
    }
    return tag;
}

bool Aes256Gcm::open(std::span<const std::uint8_t, aes_gcm_nonce_size> nonce,
                     std::span<const std::uint8_t> associated_data,
                     std::span<const std::uint8_t> input,
                     std::span<const std::uint8_t, aes_gcm_tag_size> tag,
                     std::span<std::uint8_t> output) {
    EVP_CIPHER_CTX* context = decrypt_.get();
    AesGcmTag expected_tag{};
    // OpenSSL's control call takes a non-const pointer, so the tag is copied instead of casting
    // const away.
    std::copy(tag.begin(), tag.end(), expected_tag.begin());
    std::array<unsigned char, aes_gcm_tag_size> final_block{};
    int final_length = 0;
    // The tag must be set before the final step, which does the comparison. By then the decrypted
    // bytes are already in the output, so a false result can leave unauthenticated data there.
    return output.size() == input.size() &&
           ok(EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data())) &&
           add_associated_data(context, associated_data, EVP_DecryptUpdate) &&
           update_in_pieces(
               input, output,
               [context](unsigned char* out, int* written, const unsigned char* in, int length) {
                   return EVP_DecryptUpdate(context, out, written, in, length);
               }) &&
           ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG,
                                  static_cast<int>(expected_tag.size()), expected_tag.data())) &&
           ok(EVP_DecryptFinal_ex(context, final_block.data(), &final_length)) && final_length == 0;
}

}  // namespace yelt
