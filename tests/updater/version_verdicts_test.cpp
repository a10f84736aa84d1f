#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/semantic_version.hpp"
#include "config/configuration.hpp"
#include "updater/updater_feed.hpp"
#include "yelt/version.hpp"

namespace yelt::updater {
namespace {

// The feed announcing `version` for this platform.
std::string feed_announcing(const std::string& version) {
    const Json feed = {{"version", version},
                       {"platforms",
                        {{std::string(update_platform),
                          {{"url", "https://updates.example/yelt"}, {"signature", "sig"}}}}}};
    return feed.dump();
}

// A version text is judged the same as the running version (the configuration's) and as a
// release in the feed: both are read by the strict Semantic Versioning rules, and an accepted
// text reads to the same version in both.
TEST(VersionVerdicts, TheRunningVersionAndTheFeedAgree) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::string(project_version), true},
        {"1.2.3", true},
        {"1.2.3-beta.1+build5", true},
        {"1.2.3-rc.1+build.7", true},
        {"1.2.3-0A.is.legal", true},
        {"1.2.3+20261216", true},
        {"1.2.3-x-y--z", true},
        {"18446744073709551615.0.0", true},
        // Texts that Semantic Versioning refuses: an empty pre-release or build, an empty
        // identifier, a numeric identifier with a leading zero, characters outside letters,
        // digits and hyphens.
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-rc..1", false},
        {"1.2.3-01", false},
        {"1.2.3-r c", false},
        {"1.2.3-a_b", false},
        {"1.2.3+build..1", false},
        {"1.2.3-rc.1+", false},
        // The numbers.
        {"1.2", false},
        {"1.2.3.4", false},
        {"01.2.3", false},
        {"1.x.3", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"18446744073709551616.0.0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto running = config::parse_version(c.text);
        const auto release = parse_feed(feed_announcing(c.text), update_platform);
        EXPECT_EQ(running.has_value(), c.accepted) << "running version " << c.text;
        EXPECT_EQ(release.has_value(), c.accepted) << "feed " << c.text;
        if (running && release) {
            EXPECT_EQ(*running, release->version) << c.text;
            EXPECT_EQ(version_text(*running), c.text);
        }
        if (!running) {
            EXPECT_EQ(running.error(), "invalid version `" + c.text + "`");
        }
        if (!release) {
            EXPECT_TRUE(release.error().starts_with(
                "The update feed is malformed: `version` is not a semantic version ("))
                << release.error();
        }
    }
}

}  // namespace
}  // namespace yelt::updater
