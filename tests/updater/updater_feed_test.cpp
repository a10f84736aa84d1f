/*
 * Checks how the text of an update feed becomes a release for one platform, and the exact
 * sentences given for feeds that are refused. Two small builders make a complete, valid feed, and
 * the tests extend, strip or spoil it before handing the dumped text to `parse_feed`. No server
 * and no signature check take part: the signature here is a plain text that the parser only
 * carries through.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "updater/updater_feed.hpp"
#include "updater/updater_messages.hpp"
#include "yelt/version.hpp"

namespace yelt::updater {
namespace {

Json feed_with(Json platforms) {
    return Json{{"version", "0.3.0"},
                {"notes", "Faster start."},
                {"pub_date", "2026-12-16T09:00:00Z"},
                {"platforms", std::move(platforms)}};
}

// The key is the one that the tests expect to be picked for `update_platform`; the address is a
// parameter so that a case can offer a plain http one.
Json linux_entry(std::string url = "https://updates.example/yelt-0.3.0") {
    return Json{{"linux-x86_64", {{"url", std::move(url)}, {"signature", "sig"}}}};
}

TEST(UpdaterFeed, ReadsTheReleaseOfThisPlatform) {
    Json feed = feed_with(linux_entry());
    // A second platform with its own address and signature, so that picking the wrong entry would
    // show in the `url` and `signature` checks below.
    feed["platforms"]["windows-x86_64"] = {{"url", "https://updates.example/x.msi"},
                                           {"signature", "other"}};
    auto release = parse_feed(feed.dump(), update_platform);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version_text, "0.3.0");
    EXPECT_EQ(release->version, (SemanticVersion{0, 3, 0, "", ""}));
    EXPECT_EQ(release->notes, "Faster start.");
    EXPECT_EQ(release->date, "2026-12-16T09:00:00Z");
    EXPECT_EQ(release->url, "https://updates.example/yelt-0.3.0");
    EXPECT_EQ(release->signature, "sig");
    const std::string running(project_version);
    // Dumped texts are compared, so the order of the keys counts as well as their values.
    EXPECT_EQ(release_description(*release, running).dump(),
              R"({"currentVersion":")" + running +
                  R"(","version":"0.3.0","date":"2026-12-16T09:00:00Z","notes":"Faster start."})");

    // Without `notes` and `pub_date` the feed is still accepted; the description then holds an
    // empty text for the notes but null for the date.
    Json bare{{"version", "0.3.0"}, {"platforms", linux_entry()}};
    auto minimal = parse_feed(bare.dump(), update_platform);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(
        release_description(*minimal, running).dump(),
        R"({"currentVersion":")" + running + R"(","version":"0.3.0","date":null,"notes":""})");
}

TEST(UpdaterFeed, RefusesMalformedFeeds) {
    // Wraps a reason in the sentence that malformed feeds share. A missing platform entry and a
    // package over http have sentences of their own, written out in their cases.
    auto malformed = [](const char* what) {
        return std::string("The update feed is malformed: ") + what + ".";
    };
    Json no_version = feed_with(linux_entry());
    no_version.erase("version");
    Json numeric_notes = feed_with(linux_entry());
    numeric_notes["notes"] = 3;
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\":", malformed("it is not JSON")},
        {"an array", "[]", malformed("it is not a JSON object")},
        {"no version", no_version.dump(), malformed("`version` is missing or not a text")},
        {"numeric version", Json{{"version", 3}, {"platforms", linux_entry()}}.dump(),
         malformed("`version` is missing or not a text")},
        {"version not semantic", Json{{"version", "v0.3"}, {"platforms", linux_entry()}}.dump(),
         malformed("`version` is not a semantic version (a version has exactly three numbers)")},
        {"notes not a text", numeric_notes.dump(), malformed("`notes` is not a text")},
        {"no platforms", Json{{"version", "0.3.0"}}.dump(),
         malformed("`platforms` is missing or not an object")},
        {"no entry for this system",
         feed_with(Json{{"windows-x86_64", {{"url", "https://a.example/x"}, {"signature", "s"}}}})
             .dump(),
         "The update feed offers no package for this system (linux-x86_64)."},
        {"entry without signature",
         feed_with(Json{{"linux-x86_64", {{"url", "https://a.example/x"}}}}).dump(),
         malformed("the entry for linux-x86_64 lacks a `url` or `signature` text")},
        {"package over http", feed_with(linux_entry("http://updates.example/yelt")).dump(),
         "The update feed names a package address that is not https: "
         "`http://updates.example/yelt`."},
    };
    for (const auto& c : cases) {
        auto release = parse_feed(c.body, update_platform);
        // A feed accepted by mistake turns into the text `accepted`, which matches no expected
        // sentence, so the case fails under its name.
        EXPECT_EQ(release ? std::string("accepted") : release.error(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace yelt::updater
