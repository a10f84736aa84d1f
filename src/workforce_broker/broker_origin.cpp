/*
 * Works out the origin an edition's broker requests may go to, or refuses with
 * connection_unavailable. broker_origin picks the API origin by bundle identifier, reduces it to
 * https and a host, and then holds the configured base against the result. What it returns is the
 * derived origin and not the configured text, so an accepted path such as "/v1" does not reach the
 * caller.
 */
#include "workforce_broker/broker_origin.hpp"

#include <array>

#include "common/url.hpp"
#include "sign_in/auth_catalogue.hpp"

namespace yelt::workforce_broker {

namespace {

constexpr std::array<std::string_view, 3> accepted_base_paths = {"/", "/v1", "/v1/"};

std::unexpected<sign_in::AuthError> refused() {
    return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::connection_unavailable));
}

// An empty result stands for an unknown identifier as well as for an API origin that yields no
// host; broker_origin refuses both alike.
std::string expected_origin(std::string_view bundle_id, const BrokerEditions& editions) {
    if (bundle_id == editions.production_id) {
        return broker_origin_of_api(editions.production_api_origin);
    }
    if (bundle_id == editions.qualification_id) {
        return broker_origin_of_api(editions.qualification_api_origin);
    }
    return {};
}

bool is_accepted_base_path(const std::string& path) {
    for (auto accepted : accepted_base_paths) {
        if (path == accepted) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string broker_origin_of_api(std::string_view api_origin) {
    auto parsed = url::parse(api_origin);
    if (!parsed || parsed->hostname().empty()) {
        return {};
    }
    // The scheme is fixed, not copied: an API origin written with http and port 8443 still gives
    // https and the bare host.
    return "https://" + parsed->hostname();
}

std::string configured_broker_base() {
    return broker_origin_of_api(deployment::product_api_origin);
}

std::expected<std::string, sign_in::AuthError> broker_origin(std::string_view bundle_id,
                                                             std::string_view configured_base,
                                                             const BrokerEditions& editions) {
    // An empty identifier would otherwise match an edition table left unfilled.
    if (bundle_id.empty()) {
        return refused();
    }
    auto expected = expected_origin(bundle_id, editions);
    if (expected.empty()) {
        return refused();
    }
    if (configured_base.empty()) {
        return expected;
    }
    auto base = url::parse(configured_base);
    if (!base || base->origin() != expected) {
        return refused();
    }
    // An origin holds no user name, password, path, query or fragment, so the comparison above
    // says nothing about them and each is tested here.
    if (!base->username().empty() || !base->password().empty() || base->query() ||
        base->fragment() || !is_accepted_base_path(base->pathname())) {
        return refused();
    }
    return expected;
}

}  // namespace yelt::workforce_broker
