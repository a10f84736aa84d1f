/*
 * Checks which sign-in configurations validate_oidc_config accepts, what normalised URL it
 * returns, and how the authorize and token endpoints are built from an authority. Each validation
 * test varies one of the three fields and holds the other two at acceptable values, so a refusal
 * can be put down to the field under test. Refusals go through failure_of, which turns either
 * outcome into a string, so a wrongly accepted input shows its URL in the test output.
 */
#include "sign_in/oidc_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yelt::sign_in {
namespace {

// One text stands for every refusal, whichever field was at fault; a more specific message for a
// single field would fail these tests.
const std::string invalid(oidc_config_invalid_message);
// Also an accepted case of the client id test, so the authority and scope tests can rely on it.
constexpr std::string_view guid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// The failure text, or a marker when the call succeeded.
std::string failure_of(const std::expected<url::Url, std::string>& result) {
    return result ? "(accepted: " + result->href() + ")" : result.error();
}

// The braces fill the fields by position: authority, client id, scope.
NativeOidcConfig with_authority(std::string authority) {
    return {std::move(authority), std::string(guid), "User.Read"};
}

struct AcceptedAuthority {
    std::string authority;
    std::string validated;
};

TEST(ValidateOidcConfig, AcceptsHttpsAuthoritiesOnTheSignInHostWithATenant) {
    // Scheme and host come back in lower case while the path keeps its case, trailing slashes go,
    // dot segments are resolved ("/x/../t" gives "/t") and a space becomes %20. Port 443 is the
    // https default and is dropped; 8443 stays.
    const AcceptedAuthority cases[] = {
        {"https://login.microsoftonline.com/contoso", "https://login.microsoftonline.com/contoso"},
        {"https://LOGIN.MicrosoftOnline.COM/contoso", "https://login.microsoftonline.com/contoso"},
        {"HTTPS://login.microsoftonline.com/Contoso", "https://login.microsoftonline.com/Contoso"},
        {"https://login.microsoftonline.com/common/", "https://login.microsoftonline.com/common"},
        {"https://login.microsoftonline.com/tenant///", "https://login.microsoftonline.com/tenant"},
        {"https://login.microsoftonline.com/a/b/", "https://login.microsoftonline.com/a/b"},
        {"https://login.microsoftonline.com/a b", "https://login.microsoftonline.com/a%20b"},
        {"https://login.microsoftonline.com/x/../t", "https://login.microsoftonline.com/t"},
        {"https://login.microsoftonline.com:443/t", "https://login.microsoftonline.com/t"},
        {"https://login.microsoftonline.com:8443/t", "https://login.microsoftonline.com:8443/t"},
    };
    for (const auto& c : cases) {
        const auto validated = validate_oidc_config(with_authority(c.authority));
        // An assertion that ends the test, because the next line dereferences the result.
        ASSERT_TRUE(validated.has_value()) << c.authority;
        EXPECT_EQ(validated->href(), c.validated) << c.authority;
    }
}

TEST(ValidateOidcConfig, RefusesEveryOtherAuthority) {
    // A path of slashes alone names no tenant. A bare "?" or "#" is refused even with nothing
    // after it. The host has to match as a whole: a longer name that begins with it and one a
    // letter shorter both fail. Port 99999 is beyond the 65535 a port can hold.
    const std::string refused[] = {
        "http://login.microsoftonline.com/contoso",
        "wss://login.microsoftonline.com/contoso",
        "https://login.microsoftonline.com",
        "https://login.microsoftonline.com/",
        "https://login.microsoftonline.com///",
        "https://login.microsoftonline.com/contoso?",
        "https://login.microsoftonline.com/contoso?tenant=x",
        "https://login.microsoftonline.com/contoso#",
        "https://login.microsoftonline.com/contoso#frag",
        "https://user@login.microsoftonline.com/contoso",
        "https://:secret@login.microsoftonline.com/contoso",
        "https://login.microsoftonline.com.evil.example/contoso",
        "https://evil.example/login.microsoftonline.com",
        "https://login.microsoftonline.co/contoso",
        "https://[::1]/contoso",
        "/contoso",
        "login.microsoftonline.com/contoso",
        "https://login.microsoftonline.com:99999/contoso",
        "",
    };
    for (const auto& authority : refused) {
        EXPECT_EQ(failure_of(validate_oidc_config(with_authority(authority))), invalid)
            << authority;
    }
}

TEST(ValidateOidcConfig, ClientIdIsOneTo128LettersDigitsOrHyphens) {
    const auto with_client = [](std::string id) {
        return NativeOidcConfig{"https://login.microsoftonline.com/t", std::move(id), "User.Read"};
    };
    // 128 characters is the longest id that passes; 129 in the list below is the first that is too
    // long.
    for (const std::string& id : {std::string(guid), std::string(128, 'a'), std::string("A-9")}) {
        EXPECT_TRUE(validate_oidc_config(with_client(id))) << id;
    }
    const std::string refused[] = {
        "",          std::string(129, 'a'),         "client_id",   "client.id",
        "client id", "{" + std::string(guid) + "}", "caf\xc3\xa9",
    };
    for (const auto& id : refused) {
        EXPECT_EQ(failure_of(validate_oidc_config(with_client(id))), invalid) << id;
    }
}

TEST(ValidateOidcConfig, ScopeIsOneTo1024BytesWithoutControlCharacters) {
    const auto with_scope = [](std::string scope) {
        return NativeOidcConfig{"https://login.microsoftonline.com/t", std::string(guid),
                                std::move(scope)};
    };
    // The limit counts bytes. The bytes c2 a0 encode U+00A0, the first code point after the
    // control range U+0080 to U+009F, so it passes. The literals are split before "b" because a
    // hex escape would take that letter as a further digit.
    const std::string accepted[] = {
        std::string(1024, 's'),
        "User.Read Mail.Send",
        "a\xc2\xa0"
        "b",
        "a\xe2\x80\x83"
        "b",
        "caf\xc3\xa9",
        " ",
    };
    for (const auto& scope : accepted) {
        EXPECT_TRUE(validate_oidc_config(with_scope(scope))) << scope;
    }
    // The explicit length 3 keeps the zero byte in the string; without it the text would end at
    // "a" and be accepted. The last three cases are the first, a middle and the last code point of
    // U+0080 to U+009F.
    const std::string refused[] = {
        "",
        std::string(1025, 's'),
        "a\tb",
        "a\nb",
        std::string("a\0b", 3),
        "a\x7f"
        "b",
        "a\xc2\x80"
        "b",
        "a\xc2\x85"
        "b",
        "a\xc2\x9f"
        "b",
    };
    for (const auto& scope : refused) {
        EXPECT_EQ(failure_of(validate_oidc_config(with_scope(scope))), invalid) << scope;
    }
}

struct EndpointCase {
    std::string authority;
    std::string authorize;
    std::string token;
};

TEST(OidcEndpoints, AreAppendedToTheAuthorityWithoutItsTrailingSlashes) {
    const EndpointCase cases[] = {
        {"https://login.microsoftonline.com/tenant///",
         "https://login.microsoftonline.com/tenant/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/tenant/oauth2/v2.0/token"},
        {"https://login.microsoftonline.com:8443/t",
         "https://login.microsoftonline.com:8443/t/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com:8443/t/oauth2/v2.0/token"},
    };
    for (const auto& c : cases) {
        const auto validated = validate_oidc_config(with_authority(c.authority));
        ASSERT_TRUE(validated.has_value()) << c.authority;
        // The raw authority and its validated form must lead to the same endpoints, so a caller
        // may pass either one.
        for (const std::string& text : {c.authority, validated->href()}) {
            EXPECT_EQ(oidc_authorize_endpoint(text)->href(), c.authorize) << text;
            EXPECT_EQ(oidc_token_endpoint(text)->href(), c.token) << text;
        }
    }
    // The endpoint functions refuse a bad authority themselves, with the same message, without a
    // call to validate_oidc_config first.
    EXPECT_EQ(failure_of(oidc_authorize_endpoint("not a url")), invalid);
    EXPECT_EQ(failure_of(oidc_token_endpoint("")), invalid);
}

}  // namespace
}  // namespace yelt::sign_in
