/*
 * Turns a script into the quoted text that allows it by hash: line ends are normalised in a copy,
 * OpenSSL digests the copy, and the digest is encoded as Base64.
 */
#include "asset_gen/script_hash.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

namespace yelt::asset_gen {
namespace {

// `a\r\nb\rc` becomes `a\nb\nc`. The LF after a CR is skipped, otherwise a pair would count as two
// line ends.
std::vector<std::uint8_t> with_line_feeds(std::span<const std::uint8_t> text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> script_hash_source(std::span<const std::uint8_t> script) {
    const std::vector<std::uint8_t> normalised = with_line_feeds(script);
    std::array<unsigned char, 32> digest{};
    unsigned int digest_size = 0;
    if (EVP_Digest(normalised.data(), normalised.size(), digest.data(), &digest_size, EVP_sha256(),
                   nullptr) != 1 ||
        digest_size != digest.size()) {
        return std::unexpected(std::string("SHA-256 is unavailable"));
    }
    // The 32 digest bytes make 11 groups of up to three, and each group gives four characters.
    std::array<unsigned char, 45> base64{};  // 44 characters and the terminator
    const int length =
        EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
    std::string source = "'sha256-";
    // The returned length leaves out the terminator, so no zero byte gets into the text.
    source.append(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length));
    source += "'";
    return source;
}

}  // namespace yelt::asset_gen
