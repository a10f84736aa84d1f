#pragma once

// What the identity-provider commands use of the system, for the tests against the OpenID
// provider: an in-memory vault, the scripted browser, and HTTPS clients that trust the test
// authority, reach the sign-in host at the provider's port and remember every token request
// with the provider's answer. A test can also tamper with the form of the next code exchange on
// its way out, to see the provider itself refuse it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oidc/commands/identity_provider_platform.hpp"
#include "scripted_browser.hpp"
#include "support/memory_vault.hpp"

namespace yelt::oidc::testing {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One request to the token endpoint and what the provider answered.
struct TokenExchange {
    FormFields form;
    int status = 0;
    std::string body;
};

class ProviderPlatform final : public IdentityProviderPlatform {
  public:
    ProviderPlatform(std::uint16_t provider_port, std::string ca_file, std::string member);

    test_support::MemoryVault& memory_vault() { return vault_; }
    ScriptedBrowser& scripted_browser() { return browser_; }
    std::vector<TokenExchange> token_exchanges() const;
    // Applied to the form of every authorisation code exchange from now on.
    void tamper_with_code_exchange(std::function<void(FormFields&)> change);

    platform::CredentialVault& vault() override { return vault_; }
    platform::BrowserLauncher& browser() override { return browser_; }
    std::expected<std::unique_ptr<HttpsClient>, std::string> https_client(
        const HttpsClientOptions& options) override;

  private:
    class RecordingClient;

    std::uint16_t port_;
    std::string ca_file_;
    test_support::MemoryVault vault_;
    ScriptedBrowser browser_;
    mutable std::mutex mutex_;
    std::vector<TokenExchange> exchanges_;
    std::function<void(FormFields&)> tamper_;
};

}  // namespace yelt::oidc::testing
