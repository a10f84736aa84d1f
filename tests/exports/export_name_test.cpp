/*
 * Checks the name rule and the making of collision names as plain string functions, each against a
 * table of cases, without touching a folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "exports/export_name.hpp"

namespace yelt::exports {
namespace {

TEST(ExportName, FollowsTheLengthAndCharacterRules) {
    std::string three_byte_characters;
    // 67 characters of three bytes make 201 bytes, one over the limit, and dropping one leaves
    // 198. The pair shows that the limit counts bytes, not characters.
    for (int i = 0; i < 67; ++i) {
        three_byte_characters += "\xE2\x82\xAC";  // the euro sign
    }
    struct Case {
        // An owning string, so that the built names live as long as the table and one of them can
        // hold a zero byte.
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"report.csv", true},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {three_byte_characters.substr(3), true},  // 198 bytes
        {three_byte_characters, false},           // 201 bytes
        {"", false},
        {".hidden", false},
        {"a.", true},
        {"a/b", false},
        {"a\\b", false},
        {"c:d", false},
        {"tab\there", false},
        {std::string("nul\0x", 5), false},
        {"del\x7F", false},
        {"next line \xC2\x85", false},  // U+0085
        {"csi \xC2\x9B", false},        // U+009B
        {"no-break \xC2\xA0 space", true},
        {"<angle> \"quotes\" *?|", true},
        {"Stra\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC",
         true},
        {"cut \xE2\x82", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_export_name(c.name), c.valid) << c.name;
    }
}

TEST(ExportName, CollisionNamesKeepTheLastExtension) {
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // The last dot decides: "archive.tar.gz" splits into "archive.tar" and "gz", and a name
    // without a dot gains one at its end.
    const Case cases[] = {
        {"report.csv", "report-42.csv"},
        {"notes", "notes-42."},
        {"archive.tar.gz", "archive.tar-42.gz"},
        {"trailing.", "trailing-42."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collision_name(c.name, "42"), c.expected);
    }
}

}  // namespace
}  // namespace yelt::exports
