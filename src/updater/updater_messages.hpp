#pragma once

// Every text the updater answers with. The two signed-version refusals are the updater's own,
// byte for byte; the others are this updater's sentences for the member.

#include <string_view>

namespace yelt::updater::updater_messages {

// Refusals of a signature whose trusted comment does not name the announced version.
inline constexpr std::string_view signed_version_missing =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";
// {} the version in the signature, {} the version the feed announced.
inline constexpr std::string_view signed_version_mismatch =
    "The update was signed for version {} but the update endpoint announced version {}. The "
    "endpoint response may have been tampered with to force installing a different release.";

// Settings (they stop start-up when they are wrong).
inline constexpr std::string_view settings_not_object =
    "The updater settings are not a JSON object.";
inline constexpr std::string_view settings_no_endpoints =
    "The updater settings name no update endpoint: `endpoints` must be a non-empty list of "
    "https addresses.";
// {} the endpoint as configured.
inline constexpr std::string_view settings_endpoint_not_https =
    "The update endpoint `{}` is not an https address; the updater only reads its feed over "
    "https.";
inline constexpr std::string_view settings_bad_public_key =
    "The updater's `pubkey` is not the base64 text of a minisign public key.";
inline constexpr std::string_view settings_bad_require_signed_version =
    "The updater setting `requireSignedVersion` must be true or false.";

// Signatures.
inline constexpr std::string_view signature_malformed =
    "The update signature is not a minisign signature. The release cannot be verified.";
inline constexpr std::string_view signature_unknown_algorithm =
    "The update signature uses an algorithm this updater does not know. The release cannot be "
    "verified.";
// {} the signature's key id, {} the updater's key id (as minisign prints them).
inline constexpr std::string_view signature_wrong_key =
    "The update was signed with key {}, not with the updater's key {}. The release was not "
    "accepted.";
inline constexpr std::string_view signature_comment_altered =
    "The update signature's trusted comment does not verify: the signature was altered. The "
    "release was not accepted.";
inline constexpr std::string_view package_signature_mismatch =
    "The downloaded update does not match its signature. It was not installed.";

// The feed. {} a short account of what is wrong.
inline constexpr std::string_view feed_malformed = "The update feed is malformed: {}.";
// {} the platform key.
inline constexpr std::string_view feed_no_platform =
    "The update feed offers no package for this system ({}).";
// {} the package address.
inline constexpr std::string_view feed_package_not_https =
    "The update feed names a package address that is not https: `{}`.";
inline constexpr std::string_view server_unreachable =
    "The update server could not be reached. Check the connection and try again.";
// {} the HTTP status.
inline constexpr std::string_view server_status =
    "The update server answered with status {}. Try again later.";

// Downloading and installing.
inline constexpr std::string_view nothing_to_download =
    "No update is ready to download. Check for updates first.";
inline constexpr std::string_view nothing_to_install =
    "No downloaded update is ready to install. Download the update first.";
inline constexpr std::string_view updater_busy =
    "An update is already being downloaded or installed. Wait for it to finish.";
// {} the largest package the updater takes, in bytes.
inline constexpr std::string_view package_too_large =
    "The update package is larger than {} bytes. It was not downloaded.";
inline constexpr std::string_view download_bad_answer =
    "The update server's answer to the download was not a valid part of the package. Try again "
    "later.";
inline constexpr std::string_view package_not_program =
    "The update package is not a program for this system. It was not installed.";
// {} what failed, {} the system's reason.
inline constexpr std::string_view install_failed = "The update could not be installed: {} ({}).";
// {} what failed, {} the system's reason.
inline constexpr std::string_view storage_failed =
    "The update could not be stored: {} ({}). Check the free disk space and try again.";
inline constexpr std::string_view updater_failed = "The updater stopped unexpectedly. Try again.";

}  // namespace yelt::updater::updater_messages
