/*
 * Pins down two sets of helpers by their exact results. The scope test feeds configured strings
 * through oidc_scope and compares the whole string sent. The token and PKCE tests check length,
 * alphabet and freshness of random values, then tie a challenge to its verifier, once with the
 * published RFC example and once with generated pairs. The url_safe helper serves both random
 * tests.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/base64.hpp"
#include "oidc/oidc_scope.hpp"
#include "sign_in/pkce.hpp"

namespace yelt::oidc {
namespace {

struct ScopeCase {
    std::string configured;
    std::string sent;
};

TEST(OidcScope, AddsTheMissingStandardScopesOnce) {
    // Configured scopes keep their order, case and duplicates; only absent standard ones are
    // appended. The match is case-sensitive, so "OpenID" still gets "openid". U+200A separates
    // scopes but U+200B does not. Literals are split after some hex escapes because a following
    // "b" or "c" would be read as another hex digit.
    const ScopeCase cases[] = {
        {"User.Read", "User.Read openid profile offline_access"},
        {"openid email", "openid email profile offline_access"},
        {"   ", "openid profile offline_access"},
        {"", "openid profile offline_access"},
        {"offline_access openid profile", "offline_access openid profile"},
        {"OpenID", "OpenID openid profile offline_access"},
        {"  a\t\tb\n", "a b openid profile offline_access"},
        {"a a profile", "a a profile openid offline_access"},
        {"a\xc2\xa0"
         "b",
         "a b openid profile offline_access"},  // no-break space
        {"a\xc2\x85"
         "b",
         "a b openid profile offline_access"},  // next line
        {"a\xe3\x80\x80"
         "b\xe2\x80\xaf"
         "c",
         "a b c openid profile offline_access"},
        {"a\xe2\x80\x8a"
         "b\xe2\x80\x8b"
         "c",
         "a b\xe2\x80\x8b"
         "c openid profile offline_access"},
        {"caf\xc3\xa9 d\xc3\xa9j\xc3\xa0",
         "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 openid profile offline_access"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oidc_scope(c.configured), c.sent) << c.configured;
    }
}

bool url_safe(const std::string& token) {
    return token.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(RandomUrlToken, IsUrlSafeBase64OfFreshBytesWithoutPadding) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string state = sign_in::random_url_token(32).value();
        const std::string verifier = sign_in::random_url_token(64).value();
        // Without padding, 32 bytes are 256 bits, or 42.7 groups of six, hence 43 characters; 64
        // bytes give 86.
        ASSERT_EQ(state.size(), 43u);
        ASSERT_EQ(verifier.size(), 86u);
        ASSERT_TRUE(url_safe(state) && url_safe(verifier)) << state << " " << verifier;
        // A failed decode becomes an empty vector, so it shows up as size 0.
        EXPECT_EQ(base64url_decode(state).value_or(std::vector<std::uint8_t>{}).size(), 32u);
        seen.insert(state);
        characters.insert(verifier.begin(), verifier.end());
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(characters.size(), 64u);  // every character of the alphabet turns up
}

TEST(PkceS256, ReproducesTheRfc7636Example) {
    EXPECT_EQ(sign_in::pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceS256, APairsChallengeBelongsToItsVerifier) {
    const sign_in::PkcePair first = sign_in::new_pkce_pair().value();
    const sign_in::PkcePair second = sign_in::new_pkce_pair().value();
    EXPECT_EQ(first.verifier.size(), 86u);
    // A SHA-256 digest has 32 bytes, so its length matches the state's above.
    EXPECT_EQ(first.challenge.size(), 43u);
    EXPECT_TRUE(url_safe(first.challenge));
    EXPECT_EQ(first.challenge, sign_in::pkce_s256_challenge(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.challenge, second.challenge);
    EXPECT_EQ(sign_in::pkce_method, "S256");
}

}  // namespace
}  // namespace yelt::oidc
