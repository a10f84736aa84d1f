#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/deployment_values.hpp"
#include "config/editions.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_origin.hpp"

namespace yelt::workforce_broker {
namespace {

const BrokerEditions editions{config::production_id, config::qualification_id};

const std::string production_broker = "https://api.yelt.io";
const std::string qualification_broker = "https://api.qualification.yelt.io";

void expect_refused(const std::expected<std::string, sign_in::AuthError>& origin,
                    const std::string& label) {
    ASSERT_FALSE(origin) << label << " gave " << *origin;
    EXPECT_EQ(origin.error(), sign_in::local_auth_error(sign_in::catalogue::connection_unavailable))
        << label;
}

TEST(BrokerOrigin, ApiHostsGiveTheBrokerOrigins) {
    EXPECT_EQ(broker_origin_of_api(deployment::product_api_origin), production_broker);
    EXPECT_EQ(broker_origin_of_api(deployment::qualification_api_origin), qualification_broker);
    EXPECT_EQ(configured_broker_base(), production_broker);
    // Port and path of an API origin are not part of its broker's origin.
    EXPECT_EQ(broker_origin_of_api("https://api.example.test:8443/v1/"),
              "https://api.example.test");
    EXPECT_EQ(broker_origin_of_api("not a url"), "");
}

TEST(BrokerOrigin, EveryEditionWithTheCompiledInBase) {
    struct EditionCase {
        std::string_view bundle_id;
        std::optional<std::string> origin;
    };
    const std::vector<EditionCase> cases = {
        {config::production_id, production_broker},
        {config::qualification_id, std::nullopt},  // its base is not its own broker
        {config::reviewer_id, std::nullopt},
        {config::sandbox_id, std::nullopt},
    };
    ASSERT_EQ(cases.size(), config::edition_ids.size());
    for (const auto& c : cases) {
        auto origin = broker_origin(c.bundle_id, configured_broker_base(), editions);
        if (c.origin) {
            ASSERT_TRUE(origin) << c.bundle_id;
            EXPECT_EQ(*origin, *c.origin) << c.bundle_id;
        } else {
            expect_refused(origin, std::string(c.bundle_id));
        }
    }
}

TEST(BrokerOrigin, EmptyBaseGivesTheEditionsOwnBroker) {
    struct EditionCase {
        std::string_view bundle_id;
        std::optional<std::string> origin;
    };
    const std::vector<EditionCase> cases = {
        {config::production_id, production_broker},
        {config::qualification_id, qualification_broker},
        {config::reviewer_id, std::nullopt},
        {config::sandbox_id, std::nullopt},
        {"IO.YELT.DESKTOP", std::nullopt},
        {"io.yelt.desktop ", std::nullopt},
        {"io.yelt.desktop.Qualification", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto origin = broker_origin(c.bundle_id, "", editions);
        if (c.origin) {
            ASSERT_TRUE(origin) << c.bundle_id;
            EXPECT_EQ(*origin, *c.origin) << c.bundle_id;
        } else {
            expect_refused(origin, "'" + std::string(c.bundle_id) + "'");
        }
    }
}

TEST(BrokerOrigin, QualificationAcceptsOnlyItsOwnBase) {
    auto origin = broker_origin(config::qualification_id, qualification_broker + "/v1", editions);
    ASSERT_TRUE(origin);
    EXPECT_EQ(*origin, qualification_broker);
    expect_refused(broker_origin(config::production_id, qualification_broker, editions),
                   "production with the qualification base");
}

TEST(BrokerOrigin, ConfiguredBasesOfTheProductionEdition) {
    struct BaseCase {
        std::string base;
        bool accepted;
    };
    const std::vector<BaseCase> cases = {
        {"https://api.yelt.io", true},
        {"https://api.yelt.io/", true},
        {"https://api.yelt.io/v1", true},
        {"https://api.yelt.io/v1/", true},
        // The parser's normal forms: scheme and host in lower case, default port dropped, dot
        // segments resolved, surrounding blanks removed.
        {"HTTPS://API.YELT.IO/v1", true},
        {"https://Api.Yelt.Io", true},
        {"https://api.yelt.io:443/v1", true},
        {"https://api.yelt.io/v2/../v1", true},
        {"  https://api.yelt.io/v1\t", true},
        {"https://api.yelt.io/V1", false},
        {"https://api.yelt.io/v2", false},
        {"https://api.yelt.io/v1//", false},
        {"https://api.yelt.io/v1/auth", false},
        {"https://api.yelt.io//", false},
        {"https://api.yelt.io/%76%31", false},
        {"https://api.yelt.io/v1?", false},
        {"https://api.yelt.io/?a=1", false},
        {"https://api.yelt.io/v1#", false},
        {"https://api.yelt.io/#top", false},
        {"https://user@api.yelt.io", false},
        {"https://user:secret@api.yelt.io/v1", false},
        {"https://:secret@api.yelt.io", false},
        {"https://api.yelt.io:8443", false},
        {"https://api.yelt.io:444/v1", false},
        {"http://api.yelt.io", false},
        {"http://api.yelt.io:443", false},
        {"wss://api.yelt.io", false},
        {"https://api.yelt.io.", false},
        {"https://yelt.io", false},
        {"https://evil.example/api.yelt.io", false},
        {"https://api.yelt.io.evil.example", false},
        {"https://api.qualification.yelt.io", false},
        {"api.yelt.io", false},
        {"//api.yelt.io", false},
        {"https://", false},
        {"https://[::1]", false},
        {"not a url at all", false},
    };
    for (const auto& c : cases) {
        auto origin = broker_origin(config::production_id, c.base, editions);
        if (c.accepted) {
            ASSERT_TRUE(origin) << c.base;
            EXPECT_EQ(*origin, production_broker) << c.base;
        } else {
            expect_refused(origin, c.base);
        }
    }
}

TEST(BrokerOrigin, ApiOriginsAreTakenFromTheEditionTable) {
    const BrokerEditions local{"edition.one", "edition.two", "https://one.example.test:9443/api",
                               "https://two.example.test"};
    auto one = broker_origin("edition.one", "https://one.example.test/v1/", local);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, "https://one.example.test");
    // The broker origin has no port, so a base with the API's port is another origin.
    expect_refused(broker_origin("edition.one", "https://one.example.test:9443", local), "port");
    expect_refused(broker_origin(config::production_id, "", local), "unknown edition");
    const BrokerEditions unfilled{};
    expect_refused(broker_origin("", "", unfilled), "empty identifier");
}

}  // namespace
}  // namespace yelt::workforce_broker
