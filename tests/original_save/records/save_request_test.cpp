/*
 * Runs tables of inputs through validate_save_request and require_main_window. In the first table
 * the expected error text chooses the branch: an empty one means the call must succeed, any other
 * must come back exactly. The second pairs a window label with whether it is admitted. The row's
 * description or label is put in the trace, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <string>

#include "original_save/records/save_request.hpp"

namespace yelt::original_save {
namespace {

// Has the 64 hex digits a digest needs, so a row that uses it can fail only through its name or
// its length.
const std::string digest(64, 'a');
const std::string name_error(invalid_original_name);
const std::string length_error(invalid_length_or_digest);

// With a four-byte character and 255 copies this gives 255 characters but 1,020 bytes, which lets
// the table test the two counts apart.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct RequestCase {
    const char* what;
    std::string name;
    std::string sha256;
    std::uint64_t byte_length;
    // Held per row because the import and export rows pass limits of their own; export_save_limit
    // + 1 against export_save_limit must fail.
    std::uint64_t limit;
    // Empty when the request passes.
    std::string error;
};

// The order of checks shows in the empty-name row: its length 0 and digest "xyz" are bad too, yet
// the name error must win. "report.", "CON" and "a:b*c?.pdf" pass here although
// validate_windows_filename refuses such names, so the two sets of rules must stay separate.
TEST(SaveRequestValidation, ChecksTheNameThenTheLengthAndDigest) {
    const std::uint64_t limit = original_save_limit;
    const RequestCase cases[] = {
        {"ordinary", "report.pdf", digest, 10, limit, ""},
        {"255 four-byte characters are 1,020 bytes", repeat("\U0001F600", 255), digest, 1, limit,
         ""},
        {"256 characters", repeat("a", 256), digest, 1, limit, name_error},
        {"1,021 bytes", repeat("\U0001F600", 255) + "a", digest, 1, limit, name_error},
        {"255 one-byte characters", repeat("b", 255), digest, 1, limit, ""},
        {"empty name wins over a bad length and digest", "", "xyz", 0, limit, name_error},
        {"tab", "a\tb.pdf", digest, 1, limit, name_error},
        {"NUL", std::string("a\0b", 3), digest, 1, limit, name_error},
        {"U+007F",
         "a\x7F"
         "b",
         digest, 1, limit, name_error},
        {"U+0085", "a\u0085b", digest, 1, limit, name_error},
        {"U+00A0 is no control character", "a\u00A0b", digest, 1, limit, ""},
        {"slash", "a/b.pdf", digest, 1, limit, name_error},
        {"backslash", "a\\b.pdf", digest, 1, limit, name_error},
        {"not UTF-8", "a\xFF.pdf", digest, 1, limit, name_error},
        {"other Windows-reserved characters pass here", "a:b*c?.pdf", digest, 1, limit, ""},
        {"trailing dot passes here", "report.", digest, 1, limit, ""},
        {"device name passes here", "CON", digest, 1, limit, ""},
        {"length 0", "a", digest, 0, limit, length_error},
        {"length at the limit", "a", digest, limit, limit, ""},
        {"length past the limit", "a", digest, limit + 1, limit, length_error},
        {"import limit", "a", digest, import_original_save_limit, import_original_save_limit, ""},
        {"export limit", "a", digest, export_save_limit + 1, export_save_limit, length_error},
        {"upper-case digest", "a", std::string(64, 'F'), 1, limit, ""},
        {"mixed digest", "a", repeat("0a9F", 16), 1, limit, ""},
        {"63 digits", "a", std::string(63, 'a'), 1, limit, length_error},
        {"65 digits", "a", std::string(65, 'a'), 1, limit, length_error},
        {"a g", "a", std::string(63, 'a') + "g", 1, limit, length_error},
        {"empty digest", "a", "", 1, limit, length_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = validate_save_request(c.name, c.sha256, c.byte_length, c.limit);
        if (c.error.empty()) {
            // The streamed error() is evaluated only when the expectation fails, so it is not read
            // from a result that holds a value.
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // An assertion rather than an expectation, because error() may be read only when there
            // is no value. It ends the test, so later rows do not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The whole label must match, with case and spaces counted: "Main", "main2" and " main" are all
// refused.
TEST(MainWindowRule, AdmitsOnlyTheWindowLabelledMain) {
    const std::pair<const char*, bool> cases[] = {
        {"main", true},
        {"Main", false},
        {"main2", false},
        {" main", false},
        {"", false},
        {"MAIN", false},
        {"provider-consent-1", false},
    };
    for (const auto& [label, admitted] : cases) {
        SCOPED_TRACE(label);
        auto result = require_main_window(label);
        if (admitted) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, "main");
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), "Original saving requires the main desktop window.");
        }
    }
}

}  // namespace
}  // namespace yelt::original_save
