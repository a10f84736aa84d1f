// The sign-in, refresh, re-verification and sign-out commands against a standard OpenID provider
// (the npm package oidc-provider, run by provider.mjs), which checks PKCE, the code, the redirect
// address and refresh token rotation itself, with a browser that signs in through the provider's
// own login and consent forms.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "common/form_urlencoded.hpp"
#include "common/json.hpp"
#include "common/url.hpp"
#include "node_provider.hpp"
#include "oidc/commands/oidc_commands.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "oidc/oidc_messages.hpp"
#include "provider_platform.hpp"
#include "sign_in_host_client.hpp"
#include "support/headless_app.hpp"
#include "support/run_task.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "test_identity_provider.hpp"
#include "test_tls.hpp"

namespace yelt::oidc {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Signed = std::expected<NativeOidcSession, std::string>;
using Refreshed = std::expected<NativeOidcSession, sign_in::AuthError>;
using Proof = std::expected<std::string, std::string>;

// The provider's one client and the tenant of its routes (provider.mjs).
const NativeOidcConfig config{"https://login.microsoftonline.com/contoso",
                              "7d3f9a2c-5b1e-4c8d-9f60-2a4b6c8d0e1f", "User.Read"};
const std::string issuer = "https://login.microsoftonline.com/contoso/v2.0";
const std::string member = "ana";

// The program on the headless backend, the provider in its own process, and the platform that
// joins them.
class ProviderRig {
  public:
    explicit ProviderRig(ProviderSetup setup = ProviderSetup::IdentityPlatform)
        : certificates_(test_tls::make_test_certificates(dir_.path(), {std::string(sign_in_host)})),
          provider_(setup, certificates_.server_cert_file, certificates_.server_key_file),
          platform_(std::make_shared<ProviderPlatform>(provider_.port(),
                                                       certificates_.ca_file.string(), member)) {
        handle_.emplace(app_.handle());
    }
    ~ProviderRig() {
        app_.backend().request_exit(0);
        app_.wait_for_exit();
        // A finished job may still be dropping its copy of the handle on a pool thread.
        while (handle_->core().use_count() > 1) {
            std::this_thread::sleep_for(1ms);
        }
        handle_.reset();
    }
    ProviderRig(const ProviderRig&) = delete;
    ProviderRig& operator=(const ProviderRig&) = delete;

    // Empty when the provider runs; else why not, with what it wrote.
    std::string not_running() const {
        return provider_.port() != 0 ? std::string() : provider_.failure() + "\n" + provider_.log();
    }

    Signed sign_in() {
        return with_browser([&] {
            return test_support::start_task(
                handle_->runtime(), oidc_sign_in_on(platform_, *handle_, config, std::nullopt));
        });
    }
    Proof reauthenticate(const std::string& nonce) {
        return with_browser([&] {
            return test_support::start_task(
                handle_->runtime(),
                oidc_pairing_reauthenticate_on(platform_, *handle_, config, nonce, std::nullopt));
        });
    }
    Refreshed refresh() {
        return test_support::run_task(handle_->runtime(),
                                      oidc_refresh_on(platform_, *handle_, config));
    }
    std::expected<void, std::string> sign_out() {
        return test_support::run_task(handle_->runtime(),
                                      oidc_sign_out_on(platform_, *handle_, config));
    }

    ProviderPlatform& platform() { return *platform_; }
    // What the provider logged: the package's warnings and the requests it refused, with why.
    std::string provider_log() const { return provider_.log(); }
    bool provider_logged(std::string_view text) const { return provider_.logged(text); }
    std::optional<std::string> stored() {
        return testing::stored_refresh_token(platform_->memory_vault(), config);
    }
    void store(std::string_view refresh_token) {
        testing::store_refresh_token(platform_->memory_vault(), config, refresh_token);
    }
    // The browser's last visit (an empty one when it was never sent anywhere).
    BrowserVisit last_visit() const {
        const auto launches = platform_->scripted_browser().launches();
        return launches == 0 ? BrowserVisit{}
                             : platform_->scripted_browser()
                                   .finished_visit(launches - 1)
                                   .value_or(BrowserVisit{});
    }

  private:
    // Waits for a command that sends the browser out. A visit that stops short of the callback
    // would leave the program waiting for minutes: it is reported and a sign-out ends the wait.
    template <class Start>
    auto with_browser(const Start& start) -> decltype(start().get()) {
        const auto index = platform_->scripted_browser().launches();
        auto running = start();
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (running.wait_for(50ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            const auto visit = platform_->scripted_browser().finished_visit(index, 0ms);
            if (visit && !visit->failure.empty()) {
                ADD_FAILURE() << "the browser " << visit->failure;
                (void)sign_out();
                break;
            }
        }
        return running.get();
    }

    test_support::TempDir dir_;
    test_tls::TestCertificates certificates_;
    NodeProvider provider_;
    test_support::HeadlessApp app_;
    std::shared_ptr<ProviderPlatform> platform_;
    std::optional<window::AppHandle> handle_;
};

std::string value_of(std::string_view query, std::string_view name) {
    return field(url::parse_form_urlencoded(query), name);
}

// The claims of an ID token, null when it has no readable payload.
Json id_token_claims(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return nullptr;
    }
    const auto payload =
        base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
    if (!payload) {
        return nullptr;
    }
    return Json::parse(std::string(payload->begin(), payload->end()), nullptr, false);
}

// The OAuth error of a token endpoint answer.
std::string error_of(const TokenExchange& exchange) {
    const auto body = Json::parse(exchange.body, nullptr, false);
    return body.is_object() && body.contains("error") && body["error"].is_string()
               ? body["error"].get<std::string>()
               : std::string();
}

Refreshed refresh_failed(std::string_view message) {
    return std::unexpected(
        sign_in::local_auth_error("SIGN_IN_NEEDS_VERIFICATION", std::string(message)));
}

TEST(StandardProvider, SignInThroughTheLoginAndConsentForms) {
    ProviderRig rig;
    ASSERT_EQ(rig.not_running(), "");

    const auto signed_in = rig.sign_in();
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_FALSE(signed_in->access_token.empty());
    EXPECT_TRUE(signed_in->expires_at.ends_with("+00:00"));

    const auto visit = rig.last_visit();
    EXPECT_EQ(visit.forms, (std::vector<std::string>{"login", "consent"}));
    EXPECT_EQ(visit.callback_status, "HTTP/1.1 200 OK");
    // The provider sent the browser to the redirect address the program asked for, on the port
    // of its listener, with the state and the provider's own name (RFC 9207).
    const auto authorization = authorization_parameters(visit.address);
    const auto redirect_uri = field(authorization, "redirect_uri");
    ASSERT_TRUE(redirect_uri.starts_with("http://localhost:"));
    EXPECT_TRUE(
        visit.address.starts_with(std::string(sign_in_origin) + "/contoso/oauth2/v2.0/authorize?"));
    EXPECT_EQ(value_of(visit.callback_query, "state"), field(authorization, "state"));
    EXPECT_EQ(value_of(visit.callback_query, "iss"), issuer);

    // One code exchange, which the provider granted with a refresh token, now saved.
    const auto exchanges = rig.platform().token_exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].status, 200);
    EXPECT_EQ(field(exchanges[0].form, "redirect_uri"), redirect_uri);
    const auto granted = Json::parse(exchanges[0].body, nullptr, false);
    ASSERT_TRUE(granted.is_object() && granted.contains("refresh_token"));
    EXPECT_TRUE(rig.stored() == granted["refresh_token"].get<std::string>());
    EXPECT_EQ(granted["scope"], "User.Read openid profile offline_access");
}

// The provider checks the verifier against the challenge and the redirect address against the
// authorisation request itself: a code exchange changed on its way there is refused, and the
// program saves nothing.
TEST(StandardProvider, RefusesACodeExchangeThatDoesNotMatchTheAuthorisation) {
    struct Case {
        std::string name;
        std::function<void(FormFields&)> change;
        // The provider's own reason, from its log.
        std::string reason;
    };
    const auto set = [](std::string name, std::string value) {
        return [name, value](FormFields& form) {
            std::erase_if(form, [&](const auto& pair) { return pair.first == name; });
            if (!value.empty()) {
                form.emplace_back(name, value);
            }
        };
    };
    const std::vector<Case> cases = {
        {"no verifier", set("code_verifier", ""), "code_verifier must be provided"},
        {"another verifier", set("code_verifier", std::string(86, 'A')),
         "code_verifier does not match code_challenge"},
        {"a redirect address on another port", set("redirect_uri", "http://localhost:1"),
         "authorization code redirect_uri mismatch"},
        {"a redirect address with a path", set("redirect_uri", "http://localhost/callback"),
         "authorization code redirect_uri mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderRig rig;
        ASSERT_EQ(rig.not_running(), "");
        rig.platform().tamper_with_code_exchange(c.change);
        EXPECT_EQ(rig.sign_in(), Signed(std::unexpected(std::string(exchange_rejected_message))));
        const auto exchanges = rig.platform().token_exchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].status, 400);
        EXPECT_EQ(error_of(exchanges[0]), "invalid_grant");
        EXPECT_TRUE(rig.provider_logged("grant.error: invalid_grant: grant request is invalid (" +
                                        c.reason + ")"))
            << rig.provider_log();
        EXPECT_FALSE(rig.stored().has_value());
    }
}

TEST(StandardProvider, RefreshesRotateTheTokenAndASpentOneEndsTheSignIn) {
    ProviderRig rig;
    ASSERT_EQ(rig.not_running(), "");
    test_support::StderrCapture program_output;
    const auto signed_in = rig.sign_in();
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    const auto first = rig.stored();
    ASSERT_TRUE(first.has_value());

    const auto once = rig.refresh();
    ASSERT_TRUE(once.has_value()) << once.error().message;
    const auto second = rig.stored();
    const auto twice = rig.refresh();
    ASSERT_TRUE(twice.has_value()) << twice.error().message;
    const auto third = rig.stored();

    // Each refresh sent the token the one before saved, and saved the provider's new one.
    const auto exchanges = rig.platform().token_exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    ASSERT_TRUE(second.has_value() && third.has_value());
    EXPECT_TRUE(*second != *first && *third != *second && *third != *first);
    EXPECT_TRUE(field(exchanges[1].form, "refresh_token") == *first);
    EXPECT_TRUE(field(exchanges[2].form, "refresh_token") == *second);
    EXPECT_EQ(exchanges[1].status, 200);
    EXPECT_EQ(exchanges[2].status, 200);
    EXPECT_TRUE(once->access_token != signed_in->access_token &&
                twice->access_token != once->access_token);
    EXPECT_EQ(twice->account_key, signed_in->account_key);
    // None of the provider's tokens went to the program's output.
    const auto output = program_output.finish();
    for (const auto& token : {*first, *second, *third, signed_in->access_token, once->access_token,
                              twice->access_token}) {
        EXPECT_EQ(output.find(token), std::string::npos);
    }

    // A token the provider has already rotated away is refused as a spent grant, and the
    // program forgets the sign-in.
    rig.store(*second);
    EXPECT_EQ(rig.refresh(), refresh_failed(saved_session_expired_message));
    EXPECT_FALSE(rig.stored().has_value());
    ASSERT_EQ(rig.platform().token_exchanges().size(), 4u);
    EXPECT_EQ(error_of(rig.platform().token_exchanges()[3]), "invalid_grant");
}

TEST(StandardProvider, ReverificationLogsInAgainDespiteTheSession) {
    ProviderRig rig;
    ASSERT_EQ(rig.not_running(), "");
    ASSERT_TRUE(rig.sign_in().has_value());
    // The provider's session cookie lets a second sign-in through without any form.
    ASSERT_TRUE(rig.sign_in().has_value());
    EXPECT_EQ(rig.last_visit().forms, std::vector<std::string>{});
    const auto saved = rig.stored();

    const std::string nonce = "Vq3xL0bA9mZt7R2kYc5NwEo8HjUf1GdSi4PaXe6Tl_-";
    const auto asked = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto proof = rig.reauthenticate(nonce);
    ASSERT_TRUE(proof.has_value()) << proof.error();

    // The member had to log in again, and the provider put the nonce and the time of that login
    // into the ID token it signed for the program's client.
    EXPECT_EQ(rig.last_visit().forms, std::vector<std::string>{"login"});
    EXPECT_EQ(rig.last_visit().callback_status, "HTTP/1.1 200 OK");
    const auto claims = id_token_claims(*proof);
    ASSERT_TRUE(claims.is_object());
    EXPECT_EQ(claims["nonce"], nonce);
    EXPECT_EQ(claims["aud"], config.client_id);
    EXPECT_EQ(claims["iss"], issuer);
    EXPECT_EQ(claims["sub"], member);
    ASSERT_TRUE(claims.contains("auth_time") && claims["auth_time"].is_number_integer());
    EXPECT_GE(claims["auth_time"].get<long long>(), asked);
    // The re-verification leaves the saved sign-in as it was.
    EXPECT_TRUE(rig.stored() == saved);
}

TEST(StandardProvider, SignOutForgetsTheSignIn) {
    ProviderRig rig;
    ASSERT_EQ(rig.not_running(), "");
    ASSERT_TRUE(rig.sign_in().has_value());
    ASSERT_TRUE(rig.stored().has_value());

    EXPECT_TRUE(rig.sign_out().has_value());
    EXPECT_FALSE(rig.stored().has_value());
    EXPECT_EQ(rig.refresh(), refresh_failed(no_saved_session_message));
    // Nothing went to the provider after the sign-in's own exchange.
    EXPECT_EQ(rig.platform().token_exchanges().size(), 1u);
}

// The package's own interaction policy knows no select_account prompt: the provider sends the
// browser back with an error instead of a code.
TEST(StandardProvider, AProviderWithoutSelectAccountEndsTheSignIn) {
    ProviderRig rig(ProviderSetup::Stock);
    ASSERT_EQ(rig.not_running(), "");

    EXPECT_EQ(rig.sign_in(), Signed(std::unexpected(std::string(callback_rejected_message))));

    const auto visit = rig.last_visit();
    EXPECT_EQ(visit.forms, std::vector<std::string>{});
    EXPECT_EQ(value_of(visit.callback_query, "error"), "invalid_request");
    EXPECT_EQ(value_of(visit.callback_query, "error_description"),
              "unsupported prompt value requested");
    EXPECT_EQ(value_of(visit.callback_query, "code"), "");
    EXPECT_EQ(visit.callback_status, "HTTP/1.1 400 Bad Request");
    EXPECT_FALSE(rig.stored().has_value());
    EXPECT_EQ(rig.platform().token_exchanges().size(), 0u);
}

}  // namespace
}  // namespace yelt::oidc
