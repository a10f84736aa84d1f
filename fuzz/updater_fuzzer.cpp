// What the updater reads from the network and its settings: the first byte of the input
// chooses the reader, the rest is its input:
//   0  a minisign public key text, then checked against a fixed signature
//   1  a minisign signature text, then its statement checked against a fixed key (the signed
//      version rule both ways) and a package run through its verifier
//   2  an update feed, whose release's signature is read in turn
//   3  two versions split at a NUL byte: their precedence must be an order
// Nothing may fault.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "window/plugins/updater_feed.hpp"
#include "window/plugins/updater_minisign.hpp"
#include "window/plugins/updater_version.hpp"

namespace {

using namespace yelt::window;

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
    verifier.update(
        {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
    (void)verifier.finish();
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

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
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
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
        default:
            check_versions(input);
            break;
    }
    return 0;
}
