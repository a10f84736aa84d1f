/*
 * Checks the guards that parse_json_text puts around the JSON reader: text holding a NUL byte or
 * nested too deeply gives a discarded value instead of a parsed one. The same refusals are checked
 * for Json, for nlohmann::json and for byte vectors as input. nesting_beyond_bound finds the
 * offset of the first container that goes too deep, and the two error functions turn an offset
 * into a message worded like the reader's own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace yelt {
namespace {

using namespace std::string_literals;

// The JSON reader by itself takes a NUL byte for the end of the text; read through
// parse_json_text, a text that holds one is never JSON, wherever the byte stands.
TEST(JsonText, ANulByteIsNeverJson) {
    // The s suffix keeps the full length of each literal; as plain C strings they would end at the
    // first NUL.
    const std::string refused[] = {"[1]\0junk"s, "{\"a\":1}\0"s, "\0"s, "\"a\0b\""s, "1\0 2"s};
    for (const auto& text : refused) {
        EXPECT_TRUE(parse_json_text(text).is_discarded()) << text.size();
        EXPECT_TRUE(parse_json_text<nlohmann::json>(text).is_discarded()) << text.size();
        EXPECT_TRUE(
            parse_json_text(std::vector<std::uint8_t>(text.begin(), text.end())).is_discarded());
    }
    EXPECT_EQ(parse_json_text(R"( {"a":[1,"\u0000"]} )"), Json::parse(R"({"a":[1,"\u0000"]})"));
    EXPECT_TRUE(parse_json_text("[1] x").is_discarded());
}

TEST(JsonText, ParseCallbacksStillSeeTheText) {
    int keys = 0;
    const auto value =
        parse_json_text(R"({"a":1,"b":{"c":2}})", [&](int, Json::parse_event_t event, Json&) {
            // Adds 1 for each key event: a, b and c make 3. Returning true keeps the value in the
            // result.
            keys += event == Json::parse_event_t::key;
            return true;
        });
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(value["b"]["c"], 2);
}

TEST(JsonText, NulByteErrorIsInTheReadersForm) {
    // The argument is an offset counted from 0, while the message counts bytes from 1, so 35
    // becomes 36.
    EXPECT_EQ(nul_byte_error(35),
              "[json.exception.parse_error.101] parse error at byte 36: syntax error while "
              "parsing value - invalid literal; last read: '<U+0000>'");
}

std::string nested(std::size_t levels, std::string_view inside = "") {
    return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

// The depth is that of the containers alone: brackets inside strings, escaped quotes and all,
// are text; empty containers and objects count as much as arrays.
TEST(JsonText, NestingIsCountedInContainersOutsideStrings) {
    const std::size_t bound = max_json_depth;
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> too_deep;
    };
    const std::string brackets_in_a_string = "\"" + std::string(2000, '[') + "\"";
    // The text is a quote, an escaped quote, 2,000 braces, an escaped backslash and the closing
    // quote. Taking the escaped quote for the end of the string would count the braces as
    // containers.
    const std::string escaped_quote_then_brackets =
        "\"\\\"" + std::string(2000, '{') + "\\\\\"";  // "\"{{{…\\"
    // Each opening {"a": takes 5 characters, so after bound objects the inner '[' stands at offset
    // bound * 5, one level too deep.
    const std::string objects = [&] {
        std::string text;
        for (std::size_t i = 0; i < bound; ++i) {
            text += "{\"a\":";
        }
        text += "[]";
        return text + std::string(bound, '}');
    }();
    // The expected number is the offset of the first bracket beyond the bound. With bound + 1
    // arrays that is offset bound, however many follow. In the mixed case the object opens at
    // bound - 1 and its '[' comes 5 characters later, at bound + 4. The strings full of brackets
    // sit exactly at the bound, so counting even one of them would show.
    const std::vector<Case> cases = {
        {"just under", nested(bound - 1), std::nullopt},
        {"at the bound", nested(bound), std::nullopt},
        {"one beyond", nested(bound + 1), bound},
        {"far beyond", nested(150'000), bound},
        {"far beyond and never closed", std::string(150'000, '['), bound},
        {"an empty container at the bound counts", nested(bound - 1, "{}"), std::nullopt},
        {"an empty container beyond it counts", nested(bound, "{}"), bound},
        {"objects inside arrays", nested(bound - 1, R"({"k":[1]})"), bound + 4},
        {"objects to the bound and an empty array beyond", objects, bound * 5},
        {"brackets in a string", nested(bound, brackets_in_a_string), std::nullopt},
        {"brackets after an escaped quote", nested(bound, escaped_quote_then_brackets),
         std::nullopt},
        {"levels closed before others open",
         nested(bound) + "," + nested(bound) + "," + nested(bound), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nesting_beyond_bound(c.text), c.too_deep) << c.name;
    }
}

TEST(JsonText, TextNestedBeyondTheBoundIsNeverJson) {
    const std::size_t bound = max_json_depth;
    EXPECT_TRUE(parse_json_text(nested(bound)).is_array());
    EXPECT_TRUE(parse_json_text<nlohmann::json>(nested(bound)).is_array());
    for (std::size_t levels : {bound + 1, std::size_t{150'000}}) {
        // The object is one level itself, so levels - 1 arrays inside it make levels in all.
        const std::string text = R"({"a":)" + nested(levels - 1) + "}";
        EXPECT_TRUE(parse_json_text(text).is_discarded()) << levels;
        EXPECT_TRUE(parse_json_text<nlohmann::json>(text).is_discarded()) << levels;
        EXPECT_TRUE(
            parse_json_text(std::vector<std::uint8_t>(text.begin(), text.end())).is_discarded());
    }
}

TEST(JsonText, NestingErrorIsInTheReadersForm) {
    EXPECT_EQ(nesting_error(512),
              "[json.exception.parse_error.101] parse error at byte 513: syntax error while "
              "parsing value - nesting deeper than 512 levels");
}

}  // namespace
}  // namespace yelt
