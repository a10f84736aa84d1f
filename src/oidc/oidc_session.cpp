/*
 * Checks a token answer, stores its refresh token in the vault and builds the session that the
 * caller receives. The generation is compared with the snapshot before the checks and again after
 * the write, so a sign-out in between undoes the write. The access token goes only into the
 * returned session, together with an expiry time formatted as RFC 3339 text in UTC.
 */
#include "oidc/oidc_session.hpp"

#include <ctime>

#include "account_storage/account_key.hpp"
#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/try.hpp"
#include "oidc/oidc_messages.hpp"

namespace yelt::oidc {
namespace {

// Expects 0 to 99: 7 gives "07" and 42 gives "42". A larger value would yield a character that is
// not a digit.
std::string two_digits(int value) {
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

Json to_json(const NativeOidcSession& session) {
    Json json = Json::object();
    json["accessToken"] = session.access_token;
    json["expiresAt"] = session.expires_at;
    json["accountKey"] = session.account_key;
    return json;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    // Rounds down rather than towards zero, so the remainder is never negative. For 0.25 s before
    // the epoch, whole is -1 and nanos is 750000000.
    auto whole = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - whole).count();
    const std::time_t seconds_value = static_cast<std::time_t>(whole.count());
    std::tm parts{};
    // Writes into the local struct, not the shared buffer that gmtime uses, so jobs on several
    // threads do not disturb each other.
    gmtime_r(&seconds_value, &parts);
    std::string text = std::to_string(parts.tm_year + 1900);
    while (text.size() < 4) {
        text.insert(text.begin(), '0');
    }
    text += "-" + two_digits(parts.tm_mon + 1) + "-" + two_digits(parts.tm_mday) + "T" +
            two_digits(parts.tm_hour) + ":" + two_digits(parts.tm_min) + ":" +
            two_digits(parts.tm_sec);
    if (nanos != 0) {
        std::string digits = std::to_string(nanos);
        // Restores the leading zeros that to_string drops: 5000000 ns becomes "005000000", of
        // which three digits are kept, giving ".005". The fraction has 3, 6 or 9 digits, the
        // shortest that loses nothing.
        digits.insert(digits.begin(), 9 - digits.size(), '0');
        std::size_t keep = 9;
        if (nanos % 1'000'000 == 0) {
            keep = 3;
        } else if (nanos % 1000 == 0) {
            keep = 6;
        }
        text += "." + digits.substr(0, keep);
    }
    return text + "+00:00";
}

std::expected<NativeOidcSession, SessionFailure> save_oidc_session(
    const account_storage::NativeOidcConfig& config, const TokenResponse& response,
    std::string_view credential_namespace, std::uint64_t snapshot, platform::CredentialVault& vault,
    const account_storage::SessionGeneration& generation) {
    using enum SessionFailureKind;
    // Stops before the vault is touched when a sign-out has already made the snapshot stale.
    YELT_TRY(failing_as(needs_verification, generation.ensure(snapshot)));
    if (response.access_token.empty() || response.access_token.size() > max_token_bytes) {
        return fail_as(needs_verification, access_token_invalid_message);
    }
    if (response.expires_in < min_token_lifetime || response.expires_in > max_token_lifetime) {
        return fail_as(needs_verification, token_lifetime_invalid_message);
    }
    // Without a refresh token in the answer, the entry in the vault stays as it is.
    if (response.refresh_token) {
        if (response.refresh_token->empty() || response.refresh_token->size() > max_token_bytes) {
            return fail_as(needs_verification, refresh_token_invalid_message);
        }
        auto entry = YELT_TRY(failing_as(storage, account_storage::open_oidc_account_entry(
                                                      vault, config, credential_namespace)));
        if (!entry.write(*response.refresh_token)) {
            return fail_as(storage, session_not_saved_message);
        }
    }
    // Needed because the sign-out may have come after the first check, while the token was being
    // written.
    if (!generation.ensure(snapshot)) {
        // A sign-out began meanwhile: what was just stored must not outlive it.
        auto entry = YELT_TRY(failing_as(storage, account_storage::open_oidc_account_entry(
                                                      vault, config, credential_namespace)));
        auto removed = entry.remove();
        // An entry that is not there is the wanted end state, for instance when the answer brought
        // no refresh token to store.
        if (!removed && removed.error() != platform::VaultError::not_found) {
            return fail_as(storage, session_not_cleared_message);
        }
        return fail_as(needs_verification, account_storage::account_session_changed_message);
    }
    // The lifetime is counted from this moment, after the vault work, not from the arrival of the
    // answer.
    return NativeOidcSession{
        response.access_token,
        rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds(response.expires_in)),
        account_storage::account_key(config)};
}

}  // namespace yelt::oidc
