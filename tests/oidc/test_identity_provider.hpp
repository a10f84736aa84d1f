#pragma once

// The identity provider and the system around a sign-in, for tests: a token endpoint served over
// TLS on 127.0.0.1 (certificate authority made at test time), a browser that plays the member
// and lands on the loopback callback, and a platform that hands these to the sign-in code with an
// in-memory vault.

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account_storage/native_oidc_config.hpp"
#include "common/https_client.hpp"
#include "oidc/commands/identity_provider_platform.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "oidc/sign_in_context.hpp"
#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"

namespace yelt::oidc::testing {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair with that name; empty when there is none.
std::string field(const FormPairs& pairs, std::string_view name);
// How many pairs have that name.
std::size_t field_count(const FormPairs& pairs, std::string_view name);

// The configuration every test signs in with: the token endpoint is the test server's.
account_storage::NativeOidcConfig test_config();

// One answer of the token endpoint.
struct TokenAnswer {
    TokenAnswer(int status = 500, std::string body = "{}",
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : status(status), body(std::move(body)), headers(std::move(headers)), delay(delay) {}

    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay;
    // Sent without a declared length.
    bool chunked = false;
    // With chunked: the second half of the body follows this long after the first.
    std::chrono::milliseconds body_delay{0};
    // Called while the request is being answered (before the delay), e.g. to sign out meanwhile.
    std::function<void()> while_answering;
};

// {"access_token":..., "expires_in":..., "refresh_token":...} (no refresh token when empty).
std::string token_body(const std::string& access_token, long long expires_in,
                       const std::string& refresh_token = "");

// The token endpoint of the authority "https://login.microsoftonline.com/contoso".
class TestIdentityProvider {
  public:
    TestIdentityProvider();
    ~TestIdentityProvider();
    TestIdentityProvider(const TestIdentityProvider&) = delete;
    TestIdentityProvider& operator=(const TestIdentityProvider&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }

    // Answers in this order; the last one again when they run out. Without any: 500.
    void answer_with(std::vector<TokenAnswer> answers);
    // The forms the token endpoint received, in order.
    std::vector<FormPairs> token_requests() const;

  private:
    struct Server;
    test_support::TempDir dir_;
    std::string ca_file_;
    std::unique_ptr<Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// What the browser does when it is sent to the authorisation address: nothing (the member never
// comes back), or land on the redirect address with a query made from the authorisation
// address's parameters.
struct BrowserScript {
    std::function<std::optional<std::string>(const FormPairs& authorization)> callback_query;
};

// Lands on the callback with code=<code> and the state it was given.
BrowserScript comes_back_with_code(std::string code);
// Never lands on the callback.
BrowserScript stays_away();

// A default browser that follows the script on a thread of its own, as a real one would.
class PlayingBrowser final : public platform::BrowserLauncher {
  public:
    explicit PlayingBrowser(BrowserScript script) : script_(std::move(script)) {}
    ~PlayingBrowser() override;

    void set_script(BrowserScript script);
    void fail_launches() { fails_ = true; }

    std::expected<void, std::string> open(std::string_view url) override;

    // The addresses it was sent to, and the status lines of the pages it got back.
    std::vector<std::string> opened() const;
    std::vector<std::string> pages() const;
    // Waits until it has been sent somewhere `count` times; false after 30 s.
    bool wait_for_opens(std::size_t count) const;

  private:
    BrowserScript script_;
    bool fails_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> opened_;
    std::vector<std::string> pages_;
    std::vector<std::thread> visits_;
};

// The parameters of an authorisation address's query.
FormPairs authorization_parameters(std::string_view address);

// The platform: an in-memory vault, the playing browser, and HTTPS clients that trust the test
// authority and reach the test server for the Microsoft sign-in host.
class TestPlatform final : public IdentityProviderPlatform {
  public:
    explicit TestPlatform(const TestIdentityProvider& provider,
                          BrowserScript script = comes_back_with_code("the-code"));

    test_support::MemoryVault& memory_vault() { return vault_; }
    PlayingBrowser& playing_browser() { return browser_; }
    // Options of every client built, in order.
    std::vector<HttpsClientOptions> client_options() const;
    // When set, client time limits are cut to this (the real limit is checked in the options).
    void cut_timeouts_to(std::chrono::milliseconds limit) { cut_timeout_ = limit; }
    void fail_client_builds() { client_fails_ = true; }

    platform::CredentialVault& vault() override { return vault_; }
    platform::BrowserLauncher& browser() override { return browser_; }
    std::expected<std::unique_ptr<HttpsClient>, std::string> https_client(
        const HttpsClientOptions& options) override;

  private:
    std::uint16_t port_;
    std::string ca_file_;
    test_support::MemoryVault vault_;
    PlayingBrowser browser_;
    mutable std::mutex mutex_;
    std::vector<HttpsClientOptions> options_;
    std::optional<std::chrono::milliseconds> cut_timeout_;
    bool client_fails_ = false;
};

// A sign-in context over the test platform, with its data directory under a temporary directory.
struct ContextFixture {
    ContextFixture(TestPlatform& platform, std::string bundle_id = "io.yelt.desktop");

    test_support::TempDir temp;
    IdentityProviderGuards guards;
    SignInContext context;
};

// While it lives the process can open no new descriptor: the soft limit on open files is lowered
// and every free number below it is taken. Only for a test thread while nothing else opens files.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors();
    ~NoFreeDescriptors();
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// The refresh token stored for the configuration, if any.
std::optional<std::string> stored_refresh_token(test_support::MemoryVault& vault,
                                                const account_storage::NativeOidcConfig& config);
void store_refresh_token(test_support::MemoryVault& vault,
                         const account_storage::NativeOidcConfig& config, std::string_view token);

}  // namespace yelt::oidc::testing
