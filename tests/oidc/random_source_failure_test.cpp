// The work-account sign-in with a failing secure random source (planted under libc): no state,
// verifier or challenge can be made, so the sign-in and the re-verification end with their
// could-not-prepare texts before the browser is opened, and the process goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "oidc/browser_sign_in.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/reauthentication.hpp"
#include "sign_in/pkce.hpp"
#include "support/system_call_faults.hpp"
#include "test_identity_provider.hpp"

namespace yelt::oidc {
namespace {

using namespace testing;

const std::string nonce = "n0nce-of-43-characters-AAAAAAAAAAAAAAAAAAA_";

TEST(OidcRandomSource, AFailingSourceEndsTheSignInBeforeTheBrowserOpens) {
    TestIdentityProvider provider;
    TestPlatform platform{provider};
    ContextFixture fixture{platform};
    const account_storage::NativeOidcConfig config = test_config();
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_FALSE(sign_in::random_url_token(32).has_value());
        EXPECT_FALSE(sign_in::new_pkce_pair().has_value());
        EXPECT_EQ(run_oidc_sign_in(fixture.context, config, "io.yelt.desktop.oidc", std::nullopt,
                                   fixture.guards.generation.current()),
                  std::unexpected(std::string(client_unprepared_message)));
        EXPECT_EQ(run_oidc_reauthentication(fixture.context, config, nonce, std::nullopt,
                                            fixture.guards.generation.current()),
                  std::unexpected(std::string(verification_client_unprepared_message)));
    }
    EXPECT_TRUE(platform.playing_browser().opened().empty());
    EXPECT_EQ(sign_in::random_url_token(32).value().size(), 43U);
}

}  // namespace
}  // namespace yelt::oidc
