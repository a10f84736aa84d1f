#pragma once

// Deployment values the build compiles in: hosts, origins, the update feed and its public key.
// This is the one reviewed place for them; code refers to these names only.

#include <array>
#include <string_view>

namespace yelt::deployment {

// The product's own services.
inline constexpr std::string_view product_api_origin = "https://api.yelt.io";
inline constexpr std::string_view qualification_api_origin = "https://api.qualification.yelt.io";
inline constexpr std::string_view product_site_host = "yelt.io";

// The Microsoft identity platform's sign-in host: the only host a work-account authority may name.
inline constexpr std::string_view microsoft_sign_in_host = "login.microsoftonline.com";
// Google's accounts sign-in host: the only host a broker's Google authorize URL may name.
inline constexpr std::string_view google_sign_in_host = "accounts.google.com";

// The workflow-automation platform, named in this one place: its web host (the https origin the
// interface frames, and a link host that opens without asking), the host of its assets and the
// host of its short image addresses (the web host itself, under /s.v0/). The security policy and
// the trusted links both take it from here, so they always name the same platform.
struct AutomationPlatform {
    std::string_view web_host;
    std::string_view asset_host;
    std::string_view image_host;
};
inline constexpr AutomationPlatform automation_platform = {
    .web_host = "pipedream.com",
    .asset_host = "assets.pipedream.net",
    .image_host = "pipedream.com",
};

// Hosts whose https links open in the member's browser without asking first. Each is matched
// whole, byte for byte, against the lower-cased host of a link that names no port; there is no
// suffix matching, so every host a link may use is listed on its own. One entry per endpoint:
inline constexpr std::array<std::string_view, 20> TRUSTED_LINK_HOSTS = {
    product_site_host,             // product web site, bare domain
    "www.yelt.io",                 // product web site, www host
    "api.yelt.io",                 // product API host
    "qualification.yelt.io",       // product qualification web site
    "api.qualification.yelt.io",   // product qualification API host
    google_sign_in_host,           // Google account sign-in
    microsoft_sign_in_host,        // Microsoft identity-platform sign-in
    "checkout.stripe.com",         // payment platform, hosted checkout
    "marketplace.stripe.com",      // payment platform, marketplace
    "billing.stripe.com",          // payment platform, billing portal
    "account.docusign.com",        // DocuSign accounts
    "account-d.docusign.com",      // DocuSign demo-environment accounts
    "apps.intuit.com",             // Intuit QuickBooks app centre
    automation_platform.web_host,  // Pipedream, the workflow-automation platform
    "www.twilio.com",              // Twilio
    "www.dropbox.com",             // Dropbox
    "app.hubspot.com",             // HubSpot application
    "www.linkedin.com",            // LinkedIn
    "www.facebook.com",            // Facebook
    "www.instagram.com",           // Instagram
};

// Google's main and user-content domains, as every https subdomain of each.
inline constexpr std::string_view google_subdomains = "https://*.google.com";
inline constexpr std::string_view google_user_content_subdomains =
    "https://*.googleusercontent.com";

// Where the window layer serves its IPC channel and the picker scheme over plain http.
inline constexpr std::string_view ipc_http_origin = "http://ipc.localhost";
inline constexpr std::string_view picker_http_origin = "http://yelt-picker.localhost";

// The signed update feed and the public key (base64 of the two-line minisign public key text)
// that its signatures must verify against.
inline constexpr std::string_view update_feed = "https://yelt.io/desktop-updates/windows";
inline constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkJDMUVFOTc2Mzk2MEYyQgpSV1FyRDVaamwrN0J1d1"
    "hI"
    "aXVudWw2WTNBcklTODBmYkdaelZiQmNXR011QUQ3VEluZlRiVXU4Mgo=";

}  // namespace yelt::deployment
