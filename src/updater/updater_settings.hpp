#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "updater/updater_minisign.hpp"

namespace yelt::updater {

// The updater's entry of the configured plugin settings:
//   endpoints             non-empty list of https feed addresses, tried in order
//   pubkey                base64 of the two-line minisign public key text
//   requireSignedVersion  optional boolean (default false)
//   windows               the installer mode of Windows builds; nothing here reads it
// Unknown members are left alone.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    MinisignPublicKey public_key;
    bool require_signed_version = false;
};

std::expected<UpdaterSettings, std::string> parse_updater_settings(const Json& entry);

// The address in normalised form when it is an absolute https URL with a host; none otherwise.
std::optional<std::string> https_address(std::string_view text);

}  // namespace yelt::updater
