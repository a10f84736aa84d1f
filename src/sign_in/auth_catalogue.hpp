#pragma once

// Every code and message the sign-in and account commands answer with. The texts are the
// system's own, used byte for byte; the interface matches some of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account_storage/storage_messages.hpp"
#include "sign_in/auth_error.hpp"

namespace yelt::sign_in {

// One fixed code with its fixed message.
struct CatalogueEntry {
    std::string_view code;
    std::string_view message;
};

namespace codes {
inline constexpr std::string_view native_required = "NATIVE_REQUIRED";
inline constexpr std::string_view method_invalid = "AUTH_METHOD_INVALID";
inline constexpr std::string_view email_invalid = "AUTH_EMAIL_INVALID";
inline constexpr std::string_view code_invalid = "AUTH_CODE_INVALID";
inline constexpr std::string_view start_invalid = "AUTH_START_INVALID";
inline constexpr std::string_view attempt_missing = "AUTH_ATTEMPT_MISSING";
inline constexpr std::string_view attempt_expired = "AUTH_ATTEMPT_EXPIRED";
inline constexpr std::string_view sign_in_canceled = "SIGN_IN_CANCELED";
inline constexpr std::string_view needs_verification = "SIGN_IN_NEEDS_VERIFICATION";
inline constexpr std::string_view session_changed = "ACCOUNT_SESSION_CHANGED";
inline constexpr std::string_view storage_unavailable = "SECURE_STORAGE_UNAVAILABLE";
inline constexpr std::string_view connection_unavailable = "AUTH_CONNECTION_UNAVAILABLE";
inline constexpr std::string_view response_invalid = "AUTH_RESPONSE_INVALID";
inline constexpr std::string_view unavailable = "AUTH_UNAVAILABLE";
inline constexpr std::string_view network_unavailable = "AUTH_NETWORK_UNAVAILABLE";
inline constexpr std::string_view rate_limited = "AUTH_RATE_LIMITED";
inline constexpr std::string_view verification_failed = "AUTH_VERIFICATION_FAILED";
inline constexpr std::string_view provider_unavailable = "AUTH_PROVIDER_UNAVAILABLE";
}  // namespace codes

namespace messages {
inline constexpr std::string_view sign_in_unavailable = "Sign-in is unavailable. Try again.";
inline constexpr std::string_view briefly_unavailable =
    "Yelt is briefly unavailable. Wait a moment and try again.";
inline constexpr std::string_view email_invalid = "Enter a valid email address.";
inline constexpr std::string_view rate_limited = "Too many attempts. Try again in 10 minutes.";
inline constexpr std::string_view verification_failed =
    "Verification failed or expired. Try again.";
inline constexpr std::string_view provider_unavailable =
    "This sign-in option is being set up. Try again shortly.";
inline constexpr std::string_view identity_provider_unavailable =
    "Microsoft sign-in is temporarily unavailable. Try again.";
}  // namespace messages

// The local failures whose code and message are both fixed.
namespace catalogue {
inline constexpr CatalogueEntry broker_needs_main_window{codes::native_required,
                                                         "Sign-in requires the main Yelt window."};
inline constexpr CatalogueEntry account_needs_main_window{codes::native_required,
                                                          "Open the main Yelt window."};
inline constexpr CatalogueEntry method_invalid{codes::method_invalid,
                                               "This sign-in option is unavailable."};
inline constexpr CatalogueEntry email_invalid{codes::email_invalid, messages::email_invalid};
inline constexpr CatalogueEntry code_invalid{codes::code_invalid,
                                             "Enter the code from your email."};
inline constexpr CatalogueEntry start_invalid{codes::start_invalid,
                                              "Sign-in could not start. Try again."};
inline constexpr CatalogueEntry google_start_unverified{codes::start_invalid,
                                                        "Google sign-in could not be verified."};
inline constexpr CatalogueEntry attempt_missing{codes::attempt_missing,
                                                "This sign-in expired. Start again."};
inline constexpr CatalogueEntry email_code_required{codes::attempt_missing,
                                                    "Request a new email code."};
inline constexpr CatalogueEntry google_attempt_expired{codes::attempt_expired,
                                                       "Google sign-in expired. Start again."};
inline constexpr CatalogueEntry sign_in_canceled{codes::sign_in_canceled,
                                                 "Sign-in was canceled. Start again."};
inline constexpr CatalogueEntry needs_verification{codes::needs_verification,
                                                   "Sign-in needs verification. Try again."};
inline constexpr CatalogueEntry session_changed{
    codes::session_changed, "Sign-in changed in another Yelt window. Try again."};
// The storage's own text, for a blocking job that did not complete.
inline constexpr CatalogueEntry storage_job_failed{codes::storage_unavailable,
                                                   account_storage::storage_unavailable_message};
inline constexpr CatalogueEntry broker_state_poisoned{
    codes::storage_unavailable, "Secure sign-in is unavailable. Restart Yelt and try again."};
inline constexpr CatalogueEntry connection_unavailable{codes::connection_unavailable,
                                                       "Sign-in connection is unavailable."};
inline constexpr CatalogueEntry grant_invalid{codes::response_invalid,
                                              "Sign-in could not be verified. Try again."};
inline constexpr CatalogueEntry providers_invalid{codes::unavailable,
                                                  messages::sign_in_unavailable};
}  // namespace catalogue

AuthError local_auth_error(const CatalogueEntry& entry);

// The failure text the saved-session storage reported, as a local error: its session-changed
// marker (the whole text) becomes ACCOUNT_SESSION_CHANGED, any other text is passed on as the
// message of SECURE_STORAGE_UNAVAILABLE.
AuthError storage_auth_error(std::string_view failure_text);

// A local failure whose message is a text from elsewhere: the credential namespace check, a
// storage operation or an account command.
AuthError storage_unavailable_error(std::string_view failure_text);

// The broker's rejection of a proof or code: an api answer 401 with AUTH_VERIFICATION_FAILED.
bool is_verification_rejection(const AuthError& error);

// The message shown for a well-formed code the broker sent with a non-2xx answer.
std::string_view broker_code_message(std::string_view code);

// A broker request that got no HTTP answer. A timeout (and any failed refresh) ends the attempt
// with the plain message; other transport failures are transient.
AuthError broker_unreachable_error(bool transient, std::string request_id);

// A non-2xx answer without a usable code: 502, 503 and 504 are transient.
AuthError broker_status_error(std::uint16_t status, std::string request_id);

// A 2xx answer whose body is missing, too long, not JSON or JSON null.
AuthError broker_answer_invalid_error(std::uint16_t status, std::string request_id);

// A non-2xx answer carrying the broker's own well-formed code.
AuthError broker_code_error(std::string code, std::uint16_t status, std::string request_id);

// The identity provider's refresh endpoint was not reached or gave an unusable answer.
AuthError identity_provider_unreachable_error();

// An identity-provider refresh that failed for another reason than the network, the provider or
// storage, with the provider's failure text.
AuthError identity_provider_verification_error(std::string_view failure_text);

}  // namespace yelt::sign_in
