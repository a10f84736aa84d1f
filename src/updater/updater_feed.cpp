/*
 * Turns the text of the update feed into a release for one platform, and a release into the JSON
 * that answers a check. Parsing goes member by member and stops at the first fault, so the caller
 * gets either a filled release or one sentence. Of the platforms, only the requested entry is
 * examined; a fault in another does not matter. The signature is carried on as plain text, without
 * checking its form, and the version is not compared with the running one.
 */
#include "updater/updater_feed.hpp"

#include "common/json.hpp"
#include "common/semantic_version.hpp"
#include "common/text_format.hpp"
#include "common/try.hpp"
#include "updater/updater_messages.hpp"
#include "updater/updater_settings.hpp"

namespace yelt::updater {
namespace {

std::unexpected<std::string> malformed(std::string_view what) {
    return std::unexpected(format_text(updater_messages::feed_malformed, what));
}

// An optional text member: absent and null give none; another type is a fault.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key,
                                                                     std::string_view fault) {
    auto member = object.find(key);
    if (member == object.end() || member->is_null()) {
        return std::optional<std::string>();
    }
    if (!member->is_string()) {
        return malformed(fault);
    }
    return std::optional<std::string>(member->get<std::string>());
}

}  // namespace

std::expected<Release, std::string> parse_feed(std::string_view body, std::string_view platform) {
    Json feed = parse_json_text(body);
    // Text that does not parse arrives as a discarded value, which is told apart here from valid
    // JSON of the wrong type.
    if (feed.is_discarded()) {
        return malformed("it is not JSON");
    }
    if (!feed.is_object()) {
        return malformed("it is not a JSON object");
    }
    Release release;
    auto version = feed.find("version");
    if (version == feed.end() || !version->is_string()) {
        return malformed("`version` is missing or not a text");
    }
    // The feed's own spelling is kept beside the parsed version, because release_description
    // answers with the text.
    release.version_text = version->get<std::string>();
    auto parsed = parse_semantic_version(release.version_text);
    if (!parsed) {
        return malformed(format_text("`version` is not a semantic version ({})", parsed.error()));
    }
    release.version = std::move(*parsed);
    auto notes = YELT_TRY(optional_text(feed, "notes", "`notes` is not a text"));
    // Missing notes become an empty text, whereas a missing date stays unset and is later shown as
    // null.
    release.notes = notes.value_or("");
    release.date = YELT_TRY(optional_text(feed, "pub_date", "`pub_date` is not a text"));
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object()) {
        return malformed("`platforms` is missing or not an object");
    }
    // A platform without an entry gets its own sentence and not the malformed one, since such a
    // feed can be well formed.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) {
        return std::unexpected(format_text(updater_messages::feed_no_platform, platform));
    }
    if (!entry->is_object()) {
        return malformed(format_text("the entry for {} is not an object", platform));
    }
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    // Each iterator is compared with the end before its type is read; swapping the tests would
    // dereference the end iterator.
    if (url == entry->end() || !url->is_string() || signature == entry->end() ||
        !signature->is_string()) {
        return malformed(
            format_text("the entry for {} lacks a `url` or `signature` text", platform));
    }
    auto address = https_address(url->get_ref<const std::string&>());
    if (!address) {
        return std::unexpected(format_text(updater_messages::feed_package_not_https,
                                           url->get_ref<const std::string&>()));
    }
    // The release takes the address that `https_address` returned; the feed's own text serves only
    // for the refusal above.
    release.url = std::move(*address);
    release.signature = signature->get<std::string>();
    return release;
}

Json release_description(const Release& release, std::string_view current_version) {
    Json description = Json::object();
    description["currentVersion"] = std::string(current_version);
    description["version"] = release.version_text;
    // The key is present either way, so a reader finds null and not a missing member when the feed
    // gave no date.
    description["date"] = release.date ? Json(*release.date) : Json(nullptr);
    description["notes"] = release.notes;
    return description;
}

}  // namespace yelt::updater
