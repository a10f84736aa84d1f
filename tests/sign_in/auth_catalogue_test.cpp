/*
 * Pins down the sign-in errors that the interface receives, by code, message and exact JSON text.
 * A table pairs errors made by the builder functions with the JSON each must produce, and one loop
 * compares them. Further tests cover what the table leaves open: optional fields, how a storage
 * text is turned into a code, and which errors count as a rejected verification. The tests share
 * no state, and their tables name or quote the failing row, so a row can be added without touching
 * a loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_in/auth_catalogue.hpp"

namespace yelt::sign_in {
namespace {

// One row of the main table. The error comes from a real builder, so a mismatch can lie in the
// catalogue text, in the builder or in to_json.
struct Case {
    std::string name;
    AuthError error;
    // Compared as a string, so key order and spacing count as well as content. The order is kind,
    // code, status, message, requestId, and a field without a value is left out instead of being
    // written as null. A changed message therefore has to be changed here too.
    std::string json;
};

// Every row of the catalogue as the interface receives it, text for text.
std::vector<Case> catalogue_cases() {
    // The code alone does not identify a row: AUTH_START_INVALID, for example, appears with two
    // messages. The status rows probe the edges of a range: 502, 503 and 504 get the "briefly
    // unavailable" text, while 500, 505 and 302 get the general one. Rows built from a broker code
    // keep the given code and status, and the code picks the message. That match is exact:
    // AUTH_RATE_LIMITED gets the text about too many attempts, but AUTH_RATE_LIMITED_X falls back
    // to the general text and still reports its own code.
    return {
        {"broker window", local_auth_error(catalogue::broker_needs_main_window),
         R"({"kind":"local","code":"NATIVE_REQUIRED","message":"Sign-in requires the main Yelt window."})"},
        {"account window", local_auth_error(catalogue::account_needs_main_window),
         R"({"kind":"local","code":"NATIVE_REQUIRED","message":"Open the main Yelt window."})"},
        {"method", local_auth_error(catalogue::method_invalid),
         R"({"kind":"local","code":"AUTH_METHOD_INVALID","message":"This sign-in option is unavailable."})"},
        {"email", local_auth_error(catalogue::email_invalid),
         R"({"kind":"local","code":"AUTH_EMAIL_INVALID","message":"Enter a valid email address."})"},
        {"code", local_auth_error(catalogue::code_invalid),
         R"({"kind":"local","code":"AUTH_CODE_INVALID","message":"Enter the code from your email."})"},
        {"start", local_auth_error(catalogue::start_invalid),
         R"({"kind":"local","code":"AUTH_START_INVALID","message":"Sign-in could not start. Try again."})"},
        {"google start", local_auth_error(catalogue::google_start_unverified),
         R"({"kind":"local","code":"AUTH_START_INVALID","message":"Google sign-in could not be verified."})"},
        {"attempt missing", local_auth_error(catalogue::attempt_missing),
         R"({"kind":"local","code":"AUTH_ATTEMPT_MISSING","message":"This sign-in expired. Start again."})"},
        {"email code required", local_auth_error(catalogue::email_code_required),
         R"({"kind":"local","code":"AUTH_ATTEMPT_MISSING","message":"Request a new email code."})"},
        {"google expired", local_auth_error(catalogue::google_attempt_expired),
         R"({"kind":"local","code":"AUTH_ATTEMPT_EXPIRED","message":"Google sign-in expired. Start again."})"},
        {"canceled", local_auth_error(catalogue::sign_in_canceled),
         R"({"kind":"local","code":"SIGN_IN_CANCELED","message":"Sign-in was canceled. Start again."})"},
        {"needs verification", local_auth_error(catalogue::needs_verification),
         R"({"kind":"local","code":"SIGN_IN_NEEDS_VERIFICATION","message":"Sign-in needs verification. Try again."})"},
        {"provider verification", identity_provider_verification_error("Invalid refresh answer."),
         R"({"kind":"local","code":"SIGN_IN_NEEDS_VERIFICATION","message":"Invalid refresh answer."})"},
        {"session changed", local_auth_error(catalogue::session_changed),
         R"({"kind":"local","code":"ACCOUNT_SESSION_CHANGED","message":"Sign-in changed in another Yelt window. Try again."})"},
        {"storage job", local_auth_error(catalogue::storage_job_failed),
         R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"Secure sign-in storage is unavailable."})"},
        {"state poisoned", local_auth_error(catalogue::broker_state_poisoned),
         R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"Secure sign-in is unavailable. Restart Yelt and try again."})"},
        {"namespace refused",
         storage_unavailable_error("This Yelt bundle has no approved credential namespace."),
         R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"This Yelt bundle has no approved credential namespace."})"},
        {"connection", local_auth_error(catalogue::connection_unavailable),
         R"({"kind":"local","code":"AUTH_CONNECTION_UNAVAILABLE","message":"Sign-in connection is unavailable."})"},
        {"grant invalid", local_auth_error(catalogue::grant_invalid),
         R"({"kind":"local","code":"AUTH_RESPONSE_INVALID","message":"Sign-in could not be verified. Try again."})"},
        {"providers invalid", local_auth_error(catalogue::providers_invalid),
         R"({"kind":"local","code":"AUTH_UNAVAILABLE","message":"Sign-in is unavailable. Try again."})"},
        {"timeout", broker_unreachable_error(false, "rid-1"),
         R"({"kind":"api","code":"AUTH_NETWORK_UNAVAILABLE","status":0,"message":"Sign-in is unavailable. Try again.","requestId":"rid-1"})"},
        {"unreachable", broker_unreachable_error(true, "rid-2"),
         R"({"kind":"api","code":"AUTH_NETWORK_UNAVAILABLE","status":0,"message":"Yelt is briefly unavailable. Wait a moment and try again.","requestId":"rid-2"})"},
        {"provider unreachable", identity_provider_unreachable_error(),
         R"({"kind":"api","code":"AUTH_NETWORK_UNAVAILABLE","status":503,"message":"Microsoft sign-in is temporarily unavailable. Try again."})"},
        {"502", broker_status_error(502, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":502,"message":"Yelt is briefly unavailable. Wait a moment and try again.","requestId":"r"})"},
        {"503", broker_status_error(503, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":503,"message":"Yelt is briefly unavailable. Wait a moment and try again.","requestId":"r"})"},
        {"504", broker_status_error(504, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":504,"message":"Yelt is briefly unavailable. Wait a moment and try again.","requestId":"r"})"},
        {"500", broker_status_error(500, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":500,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
        {"505", broker_status_error(505, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":505,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
        {"302", broker_status_error(302, "r"),
         R"({"kind":"api","code":"AUTH_UNAVAILABLE","status":302,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
        {"2xx invalid", broker_answer_invalid_error(200, "r"),
         R"({"kind":"api","code":"AUTH_RESPONSE_INVALID","status":200,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
        {"rate limited", broker_code_error("AUTH_RATE_LIMITED", 503, "r"),
         R"({"kind":"api","code":"AUTH_RATE_LIMITED","status":503,"message":"Too many attempts. Try again in 10 minutes.","requestId":"r"})"},
        {"broker email", broker_code_error("AUTH_EMAIL_INVALID", 400, "r"),
         R"({"kind":"api","code":"AUTH_EMAIL_INVALID","status":400,"message":"Enter a valid email address.","requestId":"r"})"},
        {"verification", broker_code_error("AUTH_VERIFICATION_FAILED", 401, "r"),
         R"({"kind":"api","code":"AUTH_VERIFICATION_FAILED","status":401,"message":"Verification failed or expired. Try again.","requestId":"r"})"},
        {"provider setup", broker_code_error("AUTH_PROVIDER_UNAVAILABLE", 409, "r"),
         R"({"kind":"api","code":"AUTH_PROVIDER_UNAVAILABLE","status":409,"message":"This sign-in option is being set up. Try again shortly.","requestId":"r"})"},
        {"other broker code", broker_code_error("AUTH_SOMETHING_NEW", 429, "r"),
         R"({"kind":"api","code":"AUTH_SOMETHING_NEW","status":429,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
        {"code prefix is another code", broker_code_error("AUTH_RATE_LIMITED_X", 429, "r"),
         R"({"kind":"api","code":"AUTH_RATE_LIMITED_X","status":429,"message":"Sign-in is unavailable. Try again.","requestId":"r"})"},
    };
}

TEST(AuthCatalogue, EveryEntryHasItsCodeMessageAndJsonForm) {
    for (const auto& c : catalogue_cases()) {
        // Does not stop at a mismatch, so one run shows every row that differs, by name.
        EXPECT_EQ(to_json(c.error).dump(), c.json) << c.name;
    }
}

TEST(AuthCatalogue, ApiBuilderKeepsStatusZeroAndOptionalRequestId) {
    // Zero is a real status here, used when no HTTP answer came, and must be told apart from no
    // status. A check such as "if the value is not zero" in to_json would drop the field. The
    // missing request id, in contrast, must leave no key behind.
    auto without_id = api_auth_error("X", 0, "m", std::nullopt);
    EXPECT_EQ(to_json(without_id).dump(), R"({"kind":"api","code":"X","status":0,"message":"m"})");
    auto copy = api_auth_error("X", 0, "m", "id");
    auto other = copy;
    // Equality of two errors is part of what is tested; the next line makes sure that the optional
    // id survived both copies.
    EXPECT_EQ(other, copy);
    EXPECT_EQ(other.request_id, "id");
}

// The text does two jobs. When it equals ACCOUNT_SESSION_CHANGED it is a marker, and is replaced
// by a message fit for the user. Any other text here is itself the message and goes through
// unchanged under SECURE_STORAGE_UNAVAILABLE.
TEST(AuthCatalogue, StorageTextsMapToTheirCodes) {
    struct StorageCase {
        std::string text;
        std::string code;
        std::string message;
    };
    // The near misses show that the whole text is compared, case included. With a trailing space,
    // inside a longer sentence or in lower case, the marker is no longer recognised:
    // "account_session_changed" comes out as the message, under the storage code. A search for the
    // marker within the text, or trimming before the comparison, would break these rows.
    const std::vector<StorageCase> cases = {
        {"ACCOUNT_SESSION_CHANGED", "ACCOUNT_SESSION_CHANGED",
         "Sign-in changed in another Yelt window. Try again."},
        {"ACCOUNT_SESSION_CHANGED ", "SECURE_STORAGE_UNAVAILABLE", "ACCOUNT_SESSION_CHANGED "},
        {"Failed: ACCOUNT_SESSION_CHANGED.", "SECURE_STORAGE_UNAVAILABLE",
         "Failed: ACCOUNT_SESSION_CHANGED."},
        {"account_session_changed", "SECURE_STORAGE_UNAVAILABLE", "account_session_changed"},
        {"Secure sign-in storage is busy. Try again shortly.", "SECURE_STORAGE_UNAVAILABLE",
         "Secure sign-in storage is busy. Try again shortly."},
        {"", "SECURE_STORAGE_UNAVAILABLE", ""},
    };
    for (const auto& c : cases) {
        auto error = storage_auth_error(c.text);
        EXPECT_EQ(error.kind, "local") << c.text;
        EXPECT_EQ(error.code, c.code) << c.text;
        EXPECT_EQ(error.message, c.message) << c.text;
        // Storage errors arise on this machine, without a request, so neither a status nor a
        // request id may appear, whichever code was chosen.
        EXPECT_FALSE(error.status) << c.text;
        EXPECT_FALSE(error.request_id) << c.text;
    }
}

// Three conditions must hold together: the kind is "api", the code is AUTH_VERIFICATION_FAILED and
// the status is 401. The request id and the message play no part, as the row without an id shows.
TEST(AuthCatalogue, VerificationRejectionIsOnlyTheBrokers401) {
    struct RejectionCase {
        std::string name;
        AuthError error;
        bool rejection;
    };
    // Most rows that expect false break a single condition, so dropping that condition from the
    // check makes a row fail. 400 and 403 guard the status, AUTH_RATE_LIMITED and the lower-case
    // spelling guard the code, and "local with status" guards the kind. That last row is needed
    // because the plain local row has no status either, and would be refused even if the kind were
    // ignored. Two rows fill AuthError directly, in the order kind, code, status, message, request
    // id, to set a combination field by field.
    const std::vector<RejectionCase> cases = {
        {"broker 401", broker_code_error("AUTH_VERIFICATION_FAILED", 401, "r"), true},
        {"broker 401 without id",
         api_auth_error("AUTH_VERIFICATION_FAILED", 401, "m", std::nullopt), true},
        {"broker 400", broker_code_error("AUTH_VERIFICATION_FAILED", 400, "r"), false},
        {"broker 403", broker_code_error("AUTH_VERIFICATION_FAILED", 403, "r"), false},
        {"other code 401", broker_code_error("AUTH_RATE_LIMITED", 401, "r"), false},
        {"lower-case code 401", api_auth_error("auth_verification_failed", 401, "m", "r"), false},
        {"local", local_auth_error("AUTH_VERIFICATION_FAILED", "m"), false},
        {"local with status", AuthError{"local", "AUTH_VERIFICATION_FAILED", 401, "m", "r"}, false},
        {"api without status", AuthError{"api", "AUTH_VERIFICATION_FAILED", std::nullopt, "m", "r"},
         false},
    };
    for (const auto& c : cases) {
        // Compares with the expected value in both directions, so a check that accepts too much
        // fails just like one that accepts too little.
        EXPECT_EQ(is_verification_rejection(c.error), c.rejection) << c.name;
    }
}

}  // namespace
}  // namespace yelt::sign_in
