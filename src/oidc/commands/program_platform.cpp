/*
 * Puts the Secret Service vault, the GIO browser launcher and the HTTPS client factory behind the
 * one platform interface. Each call of the function at the end builds a separate object.
 */
#include "oidc/commands/identity_provider_platform.hpp"
#include "platform/gio_browser_launcher.hpp"
#include "platform/secret_service_vault.hpp"

namespace yelt::oidc {
namespace {

class ProgramPlatform final : public IdentityProviderPlatform {
  public:
    platform::CredentialVault& vault() override { return vault_; }
    platform::BrowserLauncher& browser() override { return browser_; }
    std::expected<std::unique_ptr<HttpsClient>, std::string> https_client(
        const HttpsClientOptions& options) override {
        return make_https_client(options);
    }

  private:
    // vault() and browser() return references to these members, valid only while the platform
    // object lives.
    platform::SecretServiceVault vault_;
    platform::GioBrowserLauncher browser_;
};

}  // namespace

std::shared_ptr<IdentityProviderPlatform> program_identity_provider_platform() {
    return std::make_shared<ProgramPlatform>();
}

}  // namespace yelt::oidc
