/*
 * Checks what the updater accepts as a properly signed package, and how it reads the settings that
 * supply the public key. The table of signature cases signs a small package with fresh keys,
 * damages at most one thing, and passes the result to `verdict`, which parses the signature,
 * judges its statement and then verifies the bytes, stopping at the first error. Smaller tests
 * cover the version field of the trusted comment, the printed form of key ids, and each way in
 * which settings are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text_format.hpp"
#include "updater/updater_messages.hpp"
#include "updater/updater_minisign.hpp"
#include "updater/updater_settings.hpp"
#include "updater_test_signer.hpp"

namespace yelt::updater {
namespace {

using test_support::TestSigner;

constexpr std::string_view package =
    "\x7f"
    "ELF the new program, version 0.3.0";

// What is damaged once the signature exists. `OtherKey` is different: it changes who signs and
// leaves the signature whole, so the switch in the test has no branch for it.
enum class Tamper { None, Package, TrustedComment, Algorithm, OtherKey, Truncated };

// `comment` is the trusted comment that gets signed, `announced` the version that a feed would
// state, and `require` plays the part of the `requireSignedVersion` setting.
struct SignatureCase {
    const char* name;
    std::string comment;
    bool legacy = false;
    Tamper tamper = Tamper::None;
    std::string announced = "0.3.0";
    bool require = true;
    std::string expected;  // empty: accepted
};

// Counts lines from 0 and ends each line it writes with a newline, even if the last one had none.
// For the lines `a` and `b`, each with its newline, and index 1, `start` goes from 0 to 2 to 4,
// where the text ends, and only `b` is replaced. An index past the last line replaces nothing.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; start < text.size(); ++i) {
        auto end = text.find('\n', start);
        // When no newline is left, `end` is npos and the difference is a huge count, which
        // `substr` cuts down to the rest of the text.
        auto current = text.substr(start, end - start);
        out += (i == index ? line : current) + "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Counts from 0 as well. The text must hold at least `index` newlines: a failed search gives npos,
// and adding 1 wraps it to 0, back at the first line.
std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

// What the updater makes of the signature and the package: empty when both are accepted.
std::string verdict(const MinisignPublicKey& key, const std::string& signature_text,
                    std::string_view content, const SignatureCase& c) {
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) {
        return signature.error();
    }
    // Judged before any byte of the package is looked at, so a wrong key or version is reported
    // ahead of damage to the package.
    if (auto statement = verify_signature_statement(key, *signature, c.announced, c.require);
        !statement) {
        return statement.error();
    }
    PackageVerifier verifier(key, *signature);
    // In two pieces, as a download delivers it.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // `first(5)` needs at least 5 bytes of content, which `package` and its altered copy have. The
    // result must not depend on where the pieces are cut.
    verifier.update(bytes.first(5));
    verifier.update(bytes.subspan(5));
    return verifier.finish() ? std::string()
                             : std::string(updater_messages::package_signature_mismatch);
}

class UpdaterSignature : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.ready() && other_.ready()) << "minisign could not make keys";
        // The key is taken from parsed settings and not put together by hand, so the tests verify
        // with a key in the form that the updater gets it.
        auto settings = parse_updater_settings(Json{{"endpoints", {"https://updates.example/feed"}},
                                                    {"pubkey", signer_.public_key_setting()}});
        ASSERT_TRUE(settings) << settings.error();
        key_ = settings->public_key;
    }
    TestSigner signer_;
    TestSigner other_;
    MinisignPublicKey key_;
};

TEST_F(UpdaterSignature, CasesOfSignaturesAndPackages) {
    const std::string missing =
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.";
    const std::string mismatch =
        "The update was signed for version 0.2.99 but the update endpoint announced version "
        "0.3.0. The endpoint response may have been tampered with to force installing a "
        "different release.";
    const std::string wrong_key =
        format_text(updater_messages::signature_wrong_key, other_.key_id(), signer_.key_id());
    const std::string mismatched_package(updater_messages::package_signature_mismatch);
    // The last cases pin the rules for the version. Turning the requirement off forgives a missing
    // version, but not one that differs from the announced version. A `version:` field with
    // nothing after it counts as missing. Versions are compared as text, so `v0.3.0` does not
    // match `0.3.0`, although the numbers are the same.
    const std::vector<SignatureCase> cases = {
        {"prehashed, version stated", "version:0.3.0", false, Tamper::None, "0.3.0", true, ""},
        {"legacy, version stated", "version:0.3.0", true, Tamper::None, "0.3.0", true, ""},
        {"version among other fields", "timestamp:1797418651\tfile:yelt version:0.3.0", false,
         Tamper::None, "0.3.0", true, ""},
        {"signed with another key", "version:0.3.0", false, Tamper::OtherKey, "0.3.0", true,
         wrong_key},
        {"prehashed, package altered", "version:0.3.0", false, Tamper::Package, "0.3.0", true,
         mismatched_package},
        {"legacy, package altered", "version:0.3.0", true, Tamper::Package, "0.3.0", true,
         mismatched_package},
        {"trusted comment altered", "version:0.2.99", false, Tamper::TrustedComment, "0.3.0", true,
         std::string(updater_messages::signature_comment_altered)},
        {"unknown algorithm", "version:0.3.0", false, Tamper::Algorithm, "0.3.0", true,
         std::string(updater_messages::signature_unknown_algorithm)},
        {"not four lines", "version:0.3.0", false, Tamper::Truncated, "0.3.0", true,
         std::string(updater_messages::signature_malformed)},
        {"no version, required", "timestamp:1797418651\tfile:yelt", false, Tamper::None, "0.3.0",
         true, missing},
        {"empty version field, required", "version:", false, Tamper::None, "0.3.0", true, missing},
        {"no version, not required", "timestamp:1797418651", false, Tamper::None, "0.3.0", false,
         ""},
        {"other version, required", "version:0.2.99", false, Tamper::None, "0.3.0", true, mismatch},
        {"other version, not required", "version:0.2.99", true, Tamper::None, "0.3.0", false,
         mismatch},
        {"version compared as written", "version:v0.3.0", false, Tamper::None, "0.3.0", true,
         "The update was signed for version v0.3.0 but the update endpoint announced version "
         "0.3.0. The endpoint response may have been tampered with to force installing a "
         "different release."},
    };
    for (const auto& c : cases) {
        // Whoever signs, the check below uses the key of `signer_`.
        const TestSigner& by = c.tamper == Tamper::OtherKey ? other_ : signer_;
        std::string signature = by.sign(package, c.comment, c.legacy);
        ASSERT_FALSE(signature.empty()) << c.name;
        std::string content(package);
        switch (c.tamper) {
            case Tamper::Package:
                // Flips the lowest bit of the last byte, so the length stays the same and the
                // change sits in the second piece that the verifier gets.
                content.back() ^= 1;
                break;
            case Tamper::TrustedComment:
                // Index 2 is the trusted comment. The signed text said 0.2.99 and the new one
                // names the announced version, so comparing versions alone would let it pass; what
                // catches it is that the comment is signed too.
                signature = replace_line(signature, 2, "trusted comment: version:0.3.0");
                break;
            case Tamper::Algorithm: {
                // Index 1 is the base64 line whose first two bytes name the algorithm, in minisign
                // `Ed` for legacy and `ED` for prehashed signatures. Changing the second byte
                // gives `Ex`, which is neither.
                auto body = base64_decode(line_of(signature, 1));
                ASSERT_TRUE(body);
                (*body)[1] = 'x';
                signature = replace_line(signature, 1, base64_encode(*body));
                break;
            }
            case Tamper::Truncated:
                // Drops the last line. The search starts two characters from the end, before the
                // final newline, and so finds the newline that closes the third line; three lines
                // remain.
                signature = signature.substr(0, signature.rfind('\n', signature.size() - 2));
                break;
            default:
                break;
        }
        EXPECT_EQ(verdict(key_, signature, content, c), c.expected) << c.name;
    }
}

TEST_F(UpdaterSignature, SignedVersionIsTheFirstVersionField) {
    // The field name must match in case and stand at the start of a field. In `file:version:1.0.0`
    // the field is `file`, so there is no version. Tabs and spaces both separate fields.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"version:1.2.3", "1.2.3"},
        {"timestamp:1\tversion:1.2.3-rc.1\tfile:x", "1.2.3-rc.1"},
        {"version:1.0.0 version:2.0.0", "1.0.0"},
        {"file:version:1.0.0", std::nullopt},
        {"Version:1.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, expected] : cases) {
        auto found = signed_version(comment);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, expected)
            << comment;
    }
}

TEST(UpdaterKeyId, PrintsAsMinisignDoes) {
    // The id is stored lowest byte first and printed as one hexadecimal number, so the bytes
    // appear in reverse: 0x2b comes first in the array and last in the text. Leading zeros are
    // dropped: the second id ends in 0x03, which prints as a lone 3 and makes 15 digits instead of
    // 16.
    const std::vector<std::pair<MinisignKeyId, std::string>> cases = {
        {{0x2b, 0x0f, 0x96, 0x63, 0x97, 0xee, 0xc1, 0xbb}, "BBC1EE9763960F2B"},
        {{0x82, 0x92, 0x6c, 0xd0, 0x20, 0xe1, 0x2b, 0x03}, "32BE120D06C9282"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(key_id_text(id), expected);
    }
}

TEST_F(UpdaterSignature, SettingsCases) {
    const std::string key = signer_.public_key_setting();
    struct SettingsCase {
        const char* name;
        Json entry;
        std::string expected;  // empty: accepted
    };
    // `pubkey` holds the base64 form of a whole minisign public key file, comment line included,
    // so the key line encoded by itself is refused. Its length of 57 is the 56 characters of the
    // key and the newline, without the closing zero of the literal. A loopback address gets no
    // exception from the https rule.
    const std::vector<SettingsCase> cases = {
        {"as configured",
         Json{{"endpoints", {"https://yelt.io/desktop-updates/windows"}},
              {"pubkey", key},
              {"requireSignedVersion", true},
              {"windows", {{"installMode", "passive"}}}},
         ""},
        {"not an object", Json("updater"), std::string(updater_messages::settings_not_object)},
        {"no endpoints", Json{{"pubkey", key}},
         std::string(updater_messages::settings_no_endpoints)},
        {"empty endpoints", Json{{"endpoints", Json::array()}, {"pubkey", key}},
         std::string(updater_messages::settings_no_endpoints)},
        {"endpoint over http", Json{{"endpoints", {"http://127.0.0.1:8443/feed"}}, {"pubkey", key}},
         "The update endpoint `http://127.0.0.1:8443/feed` is not an https address; the updater "
         "only reads its feed over https."},
        {"endpoint not a URL", Json{{"endpoints", {"updates"}}, {"pubkey", key}},
         "The update endpoint `updates` is not an https address; the updater only reads its feed "
         "over https."},
        {"no key", Json{{"endpoints", {"https://a.example/"}}},
         std::string(updater_messages::settings_bad_public_key)},
        {"key not base64", Json{{"endpoints", {"https://a.example/"}}, {"pubkey", "RWQ!"}},
         std::string(updater_messages::settings_bad_public_key)},
        {"key without its comment line",
         Json{{"endpoints", {"https://a.example/"}},
              {"pubkey", base64_encode(std::span(
                             reinterpret_cast<const std::uint8_t*>(
                                 "RWQrD5Zjl+7BuwXHiunul6Y3ArIS80fbGZzVbBcWGMuAD7TInfTbUu82\n"),
                             57))}},
         std::string(updater_messages::settings_bad_public_key)},
        {"require not a boolean",
         Json{{"endpoints", {"https://a.example/"}},
              {"pubkey", key},
              {"requireSignedVersion", "yes"}},
         std::string(updater_messages::settings_bad_require_signed_version)},
    };
    for (const auto& c : cases) {
        auto settings = parse_updater_settings(c.entry);
        EXPECT_EQ(settings ? std::string() : settings.error(), c.expected) << c.name;
    }
    // The first case must stay the valid entry: it is parsed once more here to look at the values
    // read, which the loop does not do.
    auto configured = parse_updater_settings(cases[0].entry);
    ASSERT_TRUE(configured);
    EXPECT_TRUE(configured->require_signed_version);
    EXPECT_EQ(key_id_text(configured->public_key.key_id), signer_.key_id());
}

}  // namespace
}  // namespace yelt::updater
