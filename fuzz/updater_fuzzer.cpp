// What the updater reads from the network and its settings: the first byte of the input
// chooses the reader, the rest is its input:
//   0  a minisign public key text, then checked against a fixed signature
//   1  a minisign signature text, then its statement checked against a fixed key (the signed
//      version rule both ways) and a package run through its verifier
//   2  an update feed, whose release's signature is read in turn
//   3  two versions split at a NUL byte: their precedence must be an order
//   4  a trusted comment and an announced version split at a NUL byte: the comment is signed
//      with a key of the target's own, written as a signature text and read back (it must
//      read to the same comment), and its statement must verify exactly as the signed-version
//      rule says, with the rule required and not
// Nothing may fault.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/semantic_version.hpp"
#include "fuzz_check.hpp"
#include "updater/updater_feed.hpp"
#include "updater/updater_minisign.hpp"

namespace {

using namespace yelt::updater;
using yelt::compare_precedence;
using yelt::parse_semantic_version;

MinisignPublicKey fixed_key() {
    MinisignPublicKey key;
    for (std::size_t i = 0; i < key.key.size(); ++i) {
        key.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return key;
}

void check_signature(const MinisignSignature& signature, std::string_view package) {
    (void)key_id_text(signature.key_id);
    (void)signed_version(signature.trusted_comment);
    for (bool required : {false, true}) {
        (void)verify_signature_statement(fixed_key(), signature, "1.2.3", required);
    }
    PackageVerifier verifier(fixed_key(), signature);
    verifier.update({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
    (void)verifier.finish();
}

// An Ed25519 key of the target's own, from a fixed seed.
class Signer {
  public:
    Signer() {
        std::uint8_t seed[32];
        for (std::size_t i = 0; i < sizeof seed; ++i) {
            seed[i] = static_cast<std::uint8_t>(i * 13 + 5);
        }
        key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        std::size_t length = public_key_.key.size();
        if (key_ == nullptr ||
            EVP_PKEY_get_raw_public_key(key_, public_key_.key.data(), &length) != 1) {
            std::abort();
        }
        public_key_.key_id = {9, 8, 7, 6, 5, 4, 3, 2};
    }
    ~Signer() { EVP_PKEY_free(key_); }
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    const MinisignPublicKey& public_key() const { return public_key_; }

    std::array<std::uint8_t, 64> sign(const std::vector<std::uint8_t>& message) const {
        std::array<std::uint8_t, 64> signature{};
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (context == nullptr ||
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) != 1 ||
            EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) !=
                1) {
            std::abort();
        }
        EVP_MD_CTX_free(context);
        return signature;
    }

  private:
    EVP_PKEY* key_ = nullptr;
    MinisignPublicKey public_key_;
};

std::string base64_of(std::string_view prefix, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> all(prefix.begin(), prefix.end());
    all.insert(all.end(), bytes.begin(), bytes.end());
    return yelt::base64_encode(all);
}

void check_signed_version_rule(std::string_view input) {
    static const Signer signer;
    const auto [comment, announced] = yelt::fuzz::split_at_nul(input);
    if (comment.find_first_of("\r\n") != std::string_view::npos) {
        return;
    }
    MinisignSignature made;
    made.key_id = signer.public_key().key_id;
    made.signature.fill(0x5a);
    made.trusted_comment = std::string(comment);
    std::vector<std::uint8_t> statement(made.signature.begin(), made.signature.end());
    statement.insert(statement.end(), comment.begin(), comment.end());
    made.global_signature = signer.sign(statement);

    std::vector<std::uint8_t> first_line(made.key_id.begin(), made.key_id.end());
    first_line.insert(first_line.end(), made.signature.begin(), made.signature.end());
    const std::string text = "untrusted comment: fuzz\n" + base64_of("ED", first_line) +
                             "\ntrusted comment: " + std::string(comment) + "\n" +
                             base64_of("", made.global_signature) + "\n";
    const auto read = parse_minisign_signature(text);
    if (!read || read->trusted_comment != comment || read->key_id != made.key_id ||
        read->global_signature != made.global_signature) {
        yelt::fuzz::fail("a signature text does not read back", input, text);
    }
    const auto version = signed_version(comment);
    for (bool required : {false, true}) {
        const bool expected = version ? *version == announced : !required;
        const auto verified =
            verify_signature_statement(signer.public_key(), *read, announced, required);
        if (verified.has_value() != expected) {
            yelt::fuzz::fail("the signed-version rule decided otherwise", input,
                             verified ? "accepted" : verified.error());
        }
    }
}

std::strong_ordering reversed(std::strong_ordering order) {
    return 0 <=> order;
}

void check_versions(std::string_view input) {
    const auto [first, second] = yelt::fuzz::split_at_nul(input);
    const auto a = parse_semantic_version(first);
    const auto b = parse_semantic_version(second);
    (void)signed_version(input);
    if (!a || !b) {
        return;
    }
    if (compare_precedence(*a, *a) != std::strong_ordering::equal) {
        yelt::fuzz::fail("a version is not equal to itself", input);
    }
    if (compare_precedence(*a, *b) != reversed(compare_precedence(*b, *a))) {
        yelt::fuzz::fail("precedence is not antisymmetric", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto choice = yelt::fuzz::choose_reader(data, size, 5);
    if (!choice) {
        return 0;
    }
    const std::string_view input = choice->input;
    switch (choice->reader) {
        case 0:
            if (const auto key = parse_minisign_public_key(input)) {
                (void)key_id_text(key->key_id);
                MinisignSignature signature;
                (void)verify_signature_statement(*key, signature, "1.2.3", true);
            }
            break;
        case 1:
            if (const auto signature = parse_minisign_signature(input)) {
                check_signature(*signature, input);
            }
            break;
        case 2:
            if (const auto release = parse_feed(input, update_platform)) {
                (void)release_description(*release, "0.1.0");
                if (const auto signature = parse_minisign_signature(release->signature)) {
                    check_signature(*signature, release->notes);
                }
            }
            break;
        case 3:
            check_versions(input);
            break;
        default:
            check_signed_version_rule(input);
            break;
    }
    return 0;
}
