#pragma once

#include <string_view>

namespace yelt::account_storage {

// The failure texts of the sign-in storage, passed on unchanged to the interface.
inline constexpr std::string_view no_credential_namespace_message =
    "This Yelt bundle has no approved credential namespace.";
inline constexpr std::string_view credential_vault_unavailable_message =
    "The operating system secure credential vault is unavailable.";
inline constexpr std::string_view storage_unavailable_message =
    "Secure sign-in storage is unavailable.";
inline constexpr std::string_view storage_busy_message =
    "Secure sign-in storage is busy. Try again shortly.";
// A marker, not a sentence: the command layer turns it into the error code of the same name.
inline constexpr std::string_view account_session_changed_message = "ACCOUNT_SESSION_CHANGED";
inline constexpr std::string_view invalid_account_session_message = "Invalid account session.";
inline constexpr std::string_view account_choice_unreadable_message =
    "Saved account choice is unreadable. Sign out and try again.";
inline constexpr std::string_view choose_valid_account_message = "Choose a valid Yelt account.";
inline constexpr std::string_view selected_sign_in_not_saved_message =
    "The selected sign-in is no longer saved. Sign in again.";
inline constexpr std::string_view account_not_verified_message =
    "The selected account could not be verified.";
inline constexpr std::string_view account_not_saved_message =
    "The selected account could not be saved.";

}  // namespace yelt::account_storage
