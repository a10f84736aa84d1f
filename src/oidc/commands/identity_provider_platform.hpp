#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/https_client.hpp"
#include "platform/browser_launcher.hpp"
#include "platform/credential_vault.hpp"

namespace yelt::oidc {

// What the identity-provider commands use of the system: the credential vault, the default
// browser and HTTPS clients. Safe to use from several jobs at once.
class IdentityProviderPlatform {
  public:
    virtual ~IdentityProviderPlatform() = default;
    virtual platform::CredentialVault& vault() = 0;
    virtual platform::BrowserLauncher& browser() = 0;
    virtual std::expected<std::unique_ptr<HttpsClient>, std::string> https_client(
        const HttpsClientOptions& options) = 0;
};

// The program's: the desktop session's Secret Service, the desktop's default browser, and
// libcurl with the system's roots and proxy settings.
std::shared_ptr<IdentityProviderPlatform> program_identity_provider_platform();

}  // namespace yelt::oidc
