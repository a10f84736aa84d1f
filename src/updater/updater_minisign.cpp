/*
 * Turns minisign key and signature texts into fixed-size structs and checks a package against them
 * in two stages. The statement stage needs only the key, the signature and the announced version,
 * so it can run before the package is fetched. The package stage is a streaming object: construct
 * it, feed it bytes in file order, then finish it; only that last result speaks about the package.
 * Both stages end in the same one-shot Ed25519 call. Malformed input comes back as a value, while
 * a failing digest ends the process.
 */
#include "updater/updater_minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/base64.hpp"
#include "common/text_format.hpp"
#include "updater/updater_messages.hpp"

namespace yelt::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
// The trailing blank counts: the global signature covers the text after it, so a prefix one
// character longer or shorter would make the statement check fail.
constexpr std::string_view trusted_prefix = "trusted comment: ";

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void digest_failed() {
    std::fputs("yelt: the BLAKE2b-512 implementation failed\n", stderr);
    std::abort();
}

// The lines of a text, "\n" or "\r\n" ended; empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Takes the first N bytes of `source` without checking its length, so callers compare the decoded
// size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::span<const std::uint8_t> source) {
    std::copy_n(source.begin(), N, target.begin());
}

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> sig,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // The digest type is null because Ed25519 hashes the message itself. It is verified in one
    // call, which needs the whole message in memory.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // A mismatch gives 0 and other errors may give a negative value, so only 1 counts as valid.
    return EVP_DigestVerify(context.get(), sig.data(), sig.size(), message.data(),
                            message.size()) == 1;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return std::nullopt;
    }
    auto bytes = base64_decode(lines[1]);
    // 42 is 2 algorithm bytes + 8 of key id + 32 of key, hence the offsets 0, 2 and 10. The size
    // test stands before the indexing to keep it in range.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    MinisignPublicKey key;
    std::span<const std::uint8_t> all(*bytes);
    copy_into(key.key_id, all.subspan(2, 8));
    copy_into(key.key, all.subspan(10, 32));
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto malformed = [] {
        return std::unexpected(std::string(updater_messages::signature_malformed));
    };
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return malformed();
    }
    auto body = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 is 2 + 8 + 64: the layout of a public key, with the signature at offset 10.
    if (!body || body->size() != 74 || !global || global->size() != 64) {
        return malformed();
    }
    MinisignSignature signature;
    if ((*body)[0] == 'E' && (*body)[1] == 'd') {
        signature.algorithm = MinisignAlgorithm::Legacy;
    } else if ((*body)[0] == 'E' && (*body)[1] == 'D') {
        signature.algorithm = MinisignAlgorithm::Prehashed;
    } else {
        return std::unexpected(std::string(updater_messages::signature_unknown_algorithm));
    }
    std::span<const std::uint8_t> all(*body);
    copy_into(signature.key_id, all.subspan(2, 8));
    copy_into(signature.signature, all.subspan(10, 64));
    signature.trusted_comment = lines[2].substr(trusted_prefix.size());
    copy_into(signature.global_signature, *global);
    return signature;
}

std::string key_id_text(const MinisignKeyId& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Starts at the last byte, the most significant one: the bytes 34 12 followed by six zeros
    // give 0000000000001234, which is then cut to 1234.
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text.push_back(digits[*byte >> 4]);
        text.push_back(digits[*byte & 0x0f]);
    }
    // minisign prints the number without leading zeros.
    auto first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view field = "version:";
    std::string_view rest = trusted_comment;
    while (!rest.empty()) {
        auto end = rest.find_first_of("\t ");
        auto part = rest.substr(0, end);
        // In "file:a version: version:1.2" the empty second field is passed over and the result is
        // 1.2, a view into the argument.
        if (part.starts_with(field) && part.size() > field.size()) {
            return part.substr(field.size());
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::expected<void, std::string> verify_signature_statement(const MinisignPublicKey& key,
                                                            const MinisignSignature& signature,
                                                            std::string_view announced_version,
                                                            bool require_signed_version) {
    // Compared first, so that a signature made with another key is reported as that and not as an
    // altered comment.
    if (signature.key_id != key.key_id) {
        return std::unexpected(format_text(updater_messages::signature_wrong_key,
                                           key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    std::vector<std::uint8_t> statement(signature.signature.begin(), signature.signature.end());
    statement.insert(statement.end(), signature.trusted_comment.begin(),
                     signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, statement)) {
        return std::unexpected(std::string(updater_messages::signature_comment_altered));
    }
    // Read only after the global signature held, since until then the comment is unproven text.
    // The comparison below is by exact characters: 1.2 and 1.2.0 differ.
    auto version = signed_version(signature.trusted_comment);
    if (!version) {
        if (require_signed_version) {
            return std::unexpected(std::string(updater_messages::signed_version_missing));
        }
        return {};
    }
    if (*version != announced_version) {
        return std::unexpected(
            format_text(updater_messages::signed_version_mismatch, *version, announced_version));
    }
    return {};
}

PackageVerifier::PackageVerifier(MinisignPublicKey key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {
    // A legacy signature leaves `digest_` null, which the destructor's free accepts.
    if (signature_.algorithm == MinisignAlgorithm::Prehashed) {
        digest_ = EVP_MD_CTX_new();
        if (digest_ == nullptr || EVP_DigestInit_ex(digest_, EVP_blake2b512(), nullptr) != 1) {
            digest_failed();
        }
    }
}

PackageVerifier::~PackageVerifier() {
    EVP_MD_CTX_free(digest_);
}

PackageVerifier::PackageVerifier(PackageVerifier&& other) noexcept
    : key_(other.key_),
      signature_(std::move(other.signature_)),
      digest_(std::exchange(other.digest_, nullptr)),
      bytes_(std::move(other.bytes_)) {}

PackageVerifier& PackageVerifier::operator=(PackageVerifier&& other) noexcept {
    key_ = other.key_;
    signature_ = std::move(other.signature_);
    std::swap(digest_, other.digest_);
    bytes_ = std::move(other.bytes_);
    return *this;
}

void PackageVerifier::update(std::span<const std::uint8_t> bytes) {
    if (signature_.algorithm == MinisignAlgorithm::Legacy) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return;
    }
    if (digest_ == nullptr || EVP_DigestUpdate(digest_, bytes.data(), bytes.size()) != 1) {
        digest_failed();
    }
}

bool PackageVerifier::finish() {
    if (signature_.algorithm == MinisignAlgorithm::Legacy) {
        return ed25519_verify(key_.key, signature_.signature, bytes_);
    }
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    // Finalising ends the context: call this once per verifier, with no update after it. The 64
    // digest bytes are then the signed message.
    if (digest_ == nullptr || EVP_DigestFinal_ex(digest_, digest.data(), &length) != 1 ||
        length != digest.size()) {
        digest_failed();
    }
    return ed25519_verify(key_.key, signature_.signature, digest);
}

}  // namespace yelt::updater
