#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "account_storage/storage_context.hpp"
#include "common/https_client.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "oidc/loopback_callback.hpp"
#include "platform/browser_launcher.hpp"

namespace yelt::oidc {

// Builds the HTTPS client of one request to the identity provider.
using HttpsClientFactory = std::function<std::expected<std::unique_ptr<HttpsClient>, std::string>(
    const HttpsClientOptions&)>;

// What an identity-provider job works with: the edition, its data directory and vault, the
// application's guards, the default browser and the HTTPS clients. Everything it refers to
// outlives the job.
struct SignInContext {
    account_storage::StorageContext storage;
    IdentityProviderGuards& guards;
    platform::BrowserLauncher& browser;
    HttpsClientFactory make_client;
    CallbackTimings callback_timings{};
};

// Every request to the identity provider has one overall limit of 20 seconds and follows no
// redirect (the client never does).
inline constexpr std::chrono::seconds identity_provider_timeout{20};

}  // namespace yelt::oidc
