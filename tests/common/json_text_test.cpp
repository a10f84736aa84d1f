#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"

namespace yelt {
namespace {

using namespace std::string_literals;

// The JSON reader by itself takes a NUL byte for the end of the text; read through
// parse_json_text, a text that holds one is never JSON, wherever the byte stands.
TEST(JsonText, ANulByteIsNeverJson) {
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
            keys += event == Json::parse_event_t::key;
            return true;
        });
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(value["b"]["c"], 2);
}

TEST(JsonText, NulByteErrorIsInTheReadersForm) {
    EXPECT_EQ(nul_byte_error(35),
              "[json.exception.parse_error.101] parse error at byte 36: syntax error while "
              "parsing value - invalid literal; last read: '<U+0000>'");
}

}  // namespace
}  // namespace yelt
