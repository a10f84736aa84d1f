/*
 * Turns the updater's JSON entry into an UpdaterSettings value or an error text taken from
 * updater_messages. Parsing goes through the endpoints, then the public key, then the optional
 * boolean, and stops at the first problem, so the caller gets one message and no half-filled
 * value. Each endpoint passes through https_address, and its normalised result is what gets
 * stored.
 */
#include "updater/updater_settings.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text_format.hpp"
#include "common/url.hpp"
#include "updater/updater_messages.hpp"

namespace yelt::updater {

std::optional<std::string> https_address(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || parsed->scheme() != "https" || parsed->hostname().empty()) {
        return std::nullopt;
    }
    return parsed->href();
}

std::expected<UpdaterSettings, std::string> parse_updater_settings(const Json& entry) {
    namespace text = updater_messages;
    if (!entry.is_object()) {
        return std::unexpected(std::string(text::settings_not_object));
    }
    UpdaterSettings settings;
    auto endpoints = entry.find("endpoints");
    if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty()) {
        return std::unexpected(std::string(text::settings_no_endpoints));
    }
    // One bad entry fails the whole list: if an https address is followed by an http one, the
    // error names the second and the first is dropped with the local settings.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return std::unexpected(std::string(text::settings_no_endpoints));
        }
        auto address = https_address(endpoint.get_ref<const std::string&>());
        if (!address) {
            return std::unexpected(format_text(text::settings_endpoint_not_https,
                                               endpoint.get_ref<const std::string&>()));
        }
        settings.endpoints.push_back(std::move(*address));
    }
    auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end() || !pubkey->is_string()) {
        return std::unexpected(std::string(text::settings_bad_public_key));
    }
    auto key_text = base64_decode(pubkey->get_ref<const std::string&>());
    // The view points into key_text, which outlives the call. Failed base64 and an unparsable key
    // both leave key empty and so share one message.
    auto key = key_text ? parse_minisign_public_key(std::string_view(
                              reinterpret_cast<const char*>(key_text->data()), key_text->size()))
                        : std::nullopt;
    if (!key) {
        return std::unexpected(std::string(text::settings_bad_public_key));
    }
    settings.public_key = *key;
    // An absent member keeps the default of false, but a present one of another type, such as null
    // or the string "true", is an error.
    if (auto require = entry.find("requireSignedVersion"); require != entry.end()) {
        if (!require->is_boolean()) {
            return std::unexpected(std::string(text::settings_bad_require_signed_version));
        }
        settings.require_signed_version = require->get<bool>();
    }
    return settings;
}

}  // namespace yelt::updater
