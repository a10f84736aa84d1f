/*
 * Turns the broker's JSON answer into a BrokerTokenGrant, or refuses it as a whole, and asks the
 * broker to revoke a refresh token. parse_broker_session checks both tokens first and the expiry
 * after them, and gives the same grant_invalid error whichever check fails. No state is kept
 * between calls, and the current time comes in as an argument.
 */
#include "workforce_broker/broker_grant.hpp"

#include <algorithm>
#include <cmath>

#include "account_storage/broker_session_store.hpp"
#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"

namespace yelt::workforce_broker {
namespace {

bool is_url_safe_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_access_token(std::string_view token) {
    if (token.size() > max_access_token_bytes) {
        return false;
    }
    int pieces = 0;
    while (true) {
        auto dot = token.find('.');
        // Without a further dot, find gives npos and substr takes all that is left, so the last
        // piece is checked like the others. An empty piece is refused here: "a..b" stops at its
        // second piece.
        if (!is_url_safe_text(token.substr(0, dot))) {
            return false;
        }
        ++pieces;
        if (dot == std::string_view::npos) {
            break;
        }
        token.remove_prefix(dot + 1);
    }
    return pieces == 3;
}

// The pointer leads into `answer` itself, so it is good only while that Json lives unchanged. A
// missing member and one of another type both give null.
const std::string* string_member(const Json& answer, std::string_view name) {
    auto member = answer.find(name);
    if (member == answer.end() || !member->is_string()) {
        return nullptr;
    }
    return &member->get_ref<const std::string&>();
}

}  // namespace

bool is_url_safe_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_url_safe_char);
}

std::expected<BrokerTokenGrant, sign_in::AuthError> parse_broker_session(const Json& answer,
                                                                         std::int64_t now_ms) {
    auto invalid = std::unexpected(sign_in::local_auth_error(sign_in::catalogue::grant_invalid));
    if (!answer.is_object()) {
        return invalid;
    }
    const auto* access_token = string_member(answer, "accessToken");
    const auto* refresh_token = string_member(answer, "refreshToken");
    if (access_token == nullptr || !is_access_token(*access_token) || refresh_token == nullptr ||
        !account_storage::is_broker_session_token(*refresh_token)) {
        return invalid;
    }
    auto expires_at = answer.find("expiresAt");
    if (expires_at == answer.end() || !expires_at->is_number()) {
        return invalid;
    }
    double expires = expires_at->get<double>();
    double now = static_cast<double>(now_ms);
    // The negated form also refuses NaN, for which both comparisons are false. With now at
    // 1000000, an expiry of 1000000 is refused and 1900000 is accepted, but 1900000.5 is refused,
    // because the fraction is still there when the limit is tested.
    if (!(now < expires && expires <= now + static_cast<double>(max_grant_lifetime_ms))) {
        return invalid;
    }
    return BrokerTokenGrant{*access_token, *refresh_token,
                            static_cast<std::int64_t>(std::trunc(expires))};
}

std::expected<void, sign_in::AuthError> revoke_broker_session(BrokerApi& broker,
                                                              std::string_view refresh_token) {
    Json body = Json::object();
    body["refreshToken"] = std::string(refresh_token);
    YELT_TRY(broker.broker_post("signout", body));
    return {};
}

}  // namespace yelt::workforce_broker
