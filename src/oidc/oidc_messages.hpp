/*
 * Holds the fixed texts with which the callback wait, sign-in, refresh and re-verification report
 * failure, grouped by step. They are views of string literals, so they stay valid for the whole
 * run and can be passed on without copying.
 */
#pragma once

#include <string_view>

namespace yelt::oidc {

// The loopback callback wait.
inline constexpr std::string_view callback_unprotected_message =
    "Yelt could not protect the sign-in callback.";
// Checked at the start of each turn of the wait, so requests that are not the callback cannot
// extend the limit.
inline constexpr std::string_view callback_timed_out_message =
    "Yelt sign-in timed out. Nothing was connected.";
// For a failed accept; a turn that merely finds no connection waiting pauses and tries again.
inline constexpr std::string_view callback_not_received_message =
    "Yelt could not receive the sign-in callback.";
// For a GET of "/" whose state or code is absent, repeated or wrong, or whose code is empty. This
// ends the wait, while a request for another path such as "/favicon.ico" does not.
inline constexpr std::string_view callback_rejected_message =
    "Yelt rejected an invalid sign-in callback.";
// The code was valid, but the success page could not be written in time, so the code is not handed
// on.
inline constexpr std::string_view callback_unfinished_message =
    "Yelt could not finish the sign-in callback. Try again.";

// The browser sign-in and the code exchange.
inline constexpr std::string_view sign_in_callback_unavailable_message =
    "Yelt could not open a private sign-in callback.";
inline constexpr std::string_view sign_in_browser_failed_message =
    "Yelt could not open the system browser for sign-in.";
inline constexpr std::string_view client_unprepared_message =
    "Yelt could not prepare secure sign-in.";
inline constexpr std::string_view provider_unreachable_message =
    "Yelt could not reach the identity provider.";
inline constexpr std::string_view exchange_rejected_message =
    "The identity provider rejected the sign-in exchange.";
inline constexpr std::string_view sign_in_response_invalid_message =
    "The identity provider returned an invalid sign-in response.";
inline constexpr std::string_view not_renewable_message =
    "The identity provider did not grant a renewable sign-in.";

// Checking and storing a token answer (sign-in and refresh alike).
inline constexpr std::string_view access_token_invalid_message =
    "The identity provider returned an invalid access token.";
// For a lifetime outside min_token_lifetime to max_token_lifetime; both limits themselves are
// accepted.
inline constexpr std::string_view token_lifetime_invalid_message =
    "The identity provider returned an invalid token lifetime.";
// For a token that is present but empty or longer than max_token_bytes. When a token answer has
// none, save_oidc_session goes on without this error.
inline constexpr std::string_view refresh_token_invalid_message =
    "The identity provider returned an invalid refresh token.";
// The vault entry was opened, but writing the refresh token to it failed.
inline constexpr std::string_view session_not_saved_message =
    "Yelt could not save sign-in in the operating system secure vault.";
// Used when a sign-out overtook a save and the token could not be removed again; an entry that is
// already gone does not count as a failure.
inline constexpr std::string_view session_not_cleared_message =
    "Yelt could not clear the saved sign-in from secure storage.";

// The refresh.
inline constexpr std::string_view no_saved_session_message =
    "No secure Yelt sign-in is saved on this computer.";
inline constexpr std::string_view refresh_response_invalid_message =
    "The identity provider returned an invalid refresh response.";
inline constexpr std::string_view saved_session_expired_message =
    "The saved Yelt sign-in expired. Sign in again.";
// A marker for the refresh command, never shown to the member.
inline constexpr std::string_view provider_unavailable_marker = "AUTH_PROVIDER_UNAVAILABLE";

// The re-verification.
inline constexpr std::string_view verification_callback_unavailable_message =
    "Yelt could not open a private verification callback.";
inline constexpr std::string_view verification_challenge_invalid_message =
    "Yelt needs a current verification challenge.";
inline constexpr std::string_view verification_browser_failed_message =
    "Yelt could not open the system browser for verification.";
inline constexpr std::string_view verification_client_unprepared_message =
    "Yelt could not prepare secure verification.";
inline constexpr std::string_view verification_provider_unreachable_message =
    "Yelt could not reach the identity provider for verification.";
inline constexpr std::string_view verification_not_completed_message =
    "The identity provider did not complete this verification.";
inline constexpr std::string_view verification_proof_unread_message =
    "Yelt could not read the verification proof.";
inline constexpr std::string_view verification_proof_invalid_message =
    "The identity provider returned an invalid verification proof.";

}  // namespace yelt::oidc
