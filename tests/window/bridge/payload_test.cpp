/*
 * Checks the path from the body of a page's call to typed arguments. Payload takes an InvokeBody
 * and either reports malformed text or hands out each member as raw JSON text; a reader turns one
 * such text into a value or a reason; required_argument and optional_argument join the two and put
 * key and command before the reason. The reader tests feed JSON texts straight to the readers,
 * with no Payload in between. In each test the body is a local that outlives its Payload, so
 * nothing here shows that a Payload may be used after its body is gone.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "window/bridge/payload.hpp"

namespace yelt::window {
namespace {

// Builds the text form of a body; the tests for the byte form fill InvokeBody from a vector of
// bytes instead.
InvokeBody json_body(std::string text) {
    return InvokeBody{std::move(text)};
}

TEST(Payload, KeepsEachMemberAsItsRawText) {
    // The `}` inside the string of `c` must not end the object. The escaped key is matched in its
    // decoded form, so it is asked for as `eA`, while values stay undecoded: spaces inside `[1,
    // 2,3]` and the quotes of "x" remain, only the white space around a value goes. `d` belongs to
    // the inner object and is no member of the outer one.
    InvokeBody body = json_body(R"( {"a": 1, "b" : [1, 2,3] ,"c":{"d":"}"} , "e\u0041":"x"} )");
    Payload payload(body);
    ASSERT_FALSE(payload.malformed());
    EXPECT_EQ(payload.member("a"), "1");
    EXPECT_EQ(payload.member("b"), "[1, 2,3]");
    EXPECT_EQ(payload.member("c"), R"({"d":"}"})");
    EXPECT_EQ(payload.member("eA"), R"("x")");
    EXPECT_EQ(payload.member("d"), std::nullopt);
}

// A repeated key does not make the lookup fail; the later value replaces the earlier one, so `a`
// gives 2 and not 1.
TEST(Payload, TheLastOfRepeatedKeysWins) {
    InvokeBody body = json_body(R"({"a":1,"a":2})");
    EXPECT_EQ(Payload(body).member("a"), "2");
}

// Valid JSON of another kind is kept apart from malformed text: no error is reported, there is
// just nothing to look up, even where the string itself reads `a`.
TEST(Payload, AValueThatIsNoObjectHasNoMembers) {
    for (const char* text : {"[1,2]", "\"a\"", "null", "3", " true "}) {
        InvokeBody body = json_body(text);
        Payload payload(body);
        EXPECT_FALSE(payload.malformed()) << text;
        EXPECT_EQ(payload.member("a"), std::nullopt) << text;
    }
}

TEST(Payload, TextThatIsNotJsonIsMalformed) {
    for (const char* text :
         {"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\" 1}", "[1,,2]", "{\"a\":01}", "{\"a\":1} x",
          "{\"a\":\"\\x\"}", "{\"a\":tru}", "{\"a\":\"\n\"}", "{\"a\":1.}", "{\"a\":-}", "{a:1}"}) {
        InvokeBody body = json_body(text);
        Payload payload(body);
        // The assertion has to stop the test here, because the next check dereferences the
        // optional reason.
        ASSERT_TRUE(payload.malformed()) << text;
        // Just the start of the reason is compared, which leaves the reported byte position open.
        EXPECT_TRUE(
            payload.malformed()->starts_with("invalid value: text that is not JSON (at byte "))
            << *payload.malformed();
        // No member survives a failure further on: in `{"a":1} x` the object is complete before
        // the stray text, yet `a` is not handed out.
        EXPECT_EQ(payload.member("a"), std::nullopt);
    }
}

TEST(Payload, RefusesNestingDeeperThanItFollows) {
    // The text is well formed, 600 arrays inside one object, so depth is the one reason to refuse
    // it. The exact limit is not fixed here, only that it lies below these 601 levels.
    std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
    InvokeBody body = json_body(deep);
    EXPECT_TRUE(Payload(body).malformed());
}

// Long arrays of numbers, as the chunks of byte arrays are, checked against the JSON library's
// own judgement: random numbers and white space, each text then perhaps spoiled at one place.
TEST(Payload, LongArraysOfNumbersAreJsonExactlyWhenTheLibrarySaysSo) {
    // The fixed seed makes repeated runs of one build try the same texts, so a failing round can
    // be reproduced.
    std::mt19937 random(1216);
    // Gives 0 to n - 1, so n must not be 0; the array text below has at least its two brackets.
    auto below = [&](unsigned n) {
        return static_cast<unsigned>(random() % n);
    };
    const std::string spaces[] = {" ", "\n", "\t", "\r\n  "};
    const std::string spoilers = "0123456789,[]{}- .eE+\"x:";
    for (int round = 0; round < 2000; ++round) {
        // About a third of the rounds put white space at one place in three, the others at one in
        // fifty, which gives both scattered blanks and long runs of bare numbers.
        const unsigned space_odds = below(3) == 0 ? 3 : 50;
        auto maybe_space = [&] {
            return below(space_odds) == 0 ? spaces[below(4)] : "";
        };
        std::string array = "[" + maybe_space();
        const unsigned count = below(200);
        for (unsigned i = 0; i < count; ++i) {
            if (i != 0) {
                array += maybe_space() + "," + maybe_space();
            }
            // About one number in twenty may go up to 99999. Payload has to keep it as it stands,
            // since the range of a byte is the concern of read_byte_array alone.
            array += std::to_string(below(20) == 0 ? below(100000) : below(256));
        }
        array += maybe_space() + "]";
        // A spoiled text can still be JSON, as when 12 turns into 13, so the expectation comes
        // from the library and not from whether this branch ran.
        if (below(2) == 0) {
            const std::size_t at = below(static_cast<unsigned>(array.size()));
            const char spoiler = spoilers[below(static_cast<unsigned>(spoilers.size()))];
            if (below(2) == 0) {
                array[at] = spoiler;
            } else {
                array.insert(at, 1, spoiler);
            }
        }
        const std::string text = "{\"a\":" + array + ",\"b\":1}";
        InvokeBody body = json_body(text);
        Payload payload(body);
        const bool json = Json::accept(text);
        ASSERT_EQ(payload.malformed().has_value(), !json) << text;
        if (json) {
            EXPECT_EQ(payload.member("a"), array) << text;
            // Finding `b` shows that reading went on at the right place after the long array.
            EXPECT_EQ(payload.member("b"), "1") << text;
        }
    }
}

// Asking a byte body for a member gives nothing rather than an error here; the argument functions
// turn that case into a message of its own.
TEST(Payload, BytesHaveNoMembers) {
    InvokeBody body{std::vector<std::uint8_t>{1, 2}};
    Payload payload(body);
    EXPECT_TRUE(payload.is_bytes());
    EXPECT_EQ(payload.member("a"), std::nullopt);
}

// One row of a reader table; `ok` decides how `expected` is read.
struct ReaderCase {
    std::string json;
    std::string expected;  // the value as JSON, or the reason
    bool ok;
};

template <class T>
Json as_json(const T& value) {
    return Json(value);
}
// Overload resolution prefers this more specialised template for optionals, so an empty result is
// compared as the text `null`.
template <class T>
Json as_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Values are compared by their JSON text, which lets one helper serve readers of different result
// types. A wrong outcome leaves the helper at once, before the value or error that is not there
// would be read, and skips the remaining rows.
template <class Read>
void check_reader(Read read, const std::vector<ReaderCase>& cases) {
    for (const auto& c : cases) {
        auto value = read(c.json);
        ASSERT_EQ(value.has_value(), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(as_json(*value).dump(), c.expected) << c.json;
        } else {
            EXPECT_EQ(value.error(), c.expected) << c.json;
        }
    }
}

// In the second row the escape for é comes back as its two UTF-8 bytes, while the quote is escaped
// again by dump. A lone 0xFF byte is the right type with a bad value, hence `invalid value`.
TEST(Readers, Text) {
    check_reader(read_string,
                 {{R"("abc")", R"("abc")", true},
                  {R"("a\"b\u00e9")", "\"a\\\"b\xc3\xa9\"", true},
                  {"null", "invalid type: null, expected a string", false},
                  {"5", "invalid type: the number 5, expected a string", false},
                  {"[]", "invalid type: an array, expected a string", false},
                  {"{}", "invalid type: an object, expected a string", false},
                  {"true", "invalid type: the boolean true, expected a string", false},
                  {"\"\xff\"", "invalid value: a string that is not valid UTF-8, expected a string",
                   false}});
}

TEST(Readers, OptionalText) {
    check_reader(read_optional_string,
                 {{R"("x")", R"("x")", true},
                  {"null", "null", true},
                  {"false", "invalid type: the boolean false, expected a string or null", false},
                  {"1", "invalid type: the number 1, expected a string or null", false}});
}

// Nothing is converted: the string "true" and the number 0 are both refused.
TEST(Readers, OptionalBoolean) {
    check_reader(read_optional_bool,
                 {{"true", "true", true},
                  {"false", "false", true},
                  {"null", "null", true},
                  {"\"true\"", "invalid type: a string, expected a boolean or null", false},
                  {"0", "invalid type: the number 0, expected a boolean or null", false}});
}

// The written form decides, not the amount: 5.0 and 5e0 are whole but refused by type, while -0
// reads as 0. A whole number outside the range, such as one more than the 64-bit maximum, is an
// `invalid value` instead.
TEST(Readers, UnsignedInteger) {
    const std::string expected = ", expected a whole number from 0 to 18446744073709551615";
    check_reader(read_unsigned,
                 {{"0", "0", true},
                  {"5", "5", true},
                  {"-0", "0", true},
                  {"18446744073709551615", "18446744073709551615", true},
                  {"18446744073709551616", "invalid value: 18446744073709551616" + expected, false},
                  {"-1", "invalid value: -1" + expected, false},
                  {"5.0", "invalid type: the number 5.0" + expected, false},
                  {"5e0", "invalid type: the number 5e0" + expected, false},
                  {"\"5\"", "invalid type: a string" + expected, false},
                  {"null", "invalid type: null" + expected, false}});
}

// A bad element is reported with its index counted from 0, so 1000 in `[1,1000]` is at index 1. A
// value that is no array gets a message without an index, and a string is not decoded into bytes.
TEST(Readers, ByteArray) {
    const std::string byte = ", expected a whole number from 0 to 255";
    check_reader(
        read_byte_array,
        {{"[]", "[]", true},
         {"[0,1,255]", "[0,1,255]", true},
         {" [ 7 , 8 ,\n9 ] ", "[7,8,9]", true},
         {"[-0]", "[0]", true},
         {"[256]", "invalid value: 256 at index 0" + byte, false},
         {"[1,1000]", "invalid value: 1000 at index 1" + byte, false},
         {"[1,2,-1]", "invalid value: -1 at index 2" + byte, false},
         {"[5.0]", "invalid type: the number 5.0 at index 0" + byte, false},
         {"[1e2]", "invalid type: the number 1e2 at index 0" + byte, false},
         {"[\"1\"]", "invalid type: a string at index 0" + byte, false},
         {"[null]", "invalid type: null at index 0" + byte, false},
         {"[[1]]", "invalid type: an array at index 0" + byte, false},
         {"\"AAEC\"", "invalid type: a string, expected an array of whole numbers from 0 to 255",
          false},
         {"{}", "invalid type: an object, expected an array of whole numbers from 0 to 255",
          false}});
}

// No Payload has checked these texts beforehand, so the reader must notice broken syntax itself,
// including the extra bracket after a complete array.
TEST(Readers, ByteArrayRefusesTextThatIsNotJson) {
    for (const char* text : {"[1,]", "[1 2]", "[01]", "[1", "[1]]", "[,1]"}) {
        auto bytes = read_byte_array(text);
        ASSERT_FALSE(bytes.has_value()) << text;
        EXPECT_TRUE(bytes.error().starts_with("invalid value: text that is not JSON")) << text;
    }
}

TEST(Readers, ByteArrayReadsEveryValue) {
    std::string json = "[";
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 3000; ++i) {
        // 37 shares no factor with 256, so each run of 256 steps meets every byte value once, in
        // mixed order and digit length: i = 7 gives 259, which becomes 3. The 3000 elements go
        // round more than eleven times.
        expected.push_back(static_cast<std::uint8_t>((i * 37) % 256));
        json += (i ? "," : "") + std::to_string(expected.back());
    }
    json += "]";
    auto bytes = read_byte_array(json);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, expected);
}

TEST(Arguments, FailuresNameKeyCommandAndReason) {
    InvokeBody body = json_body(R"({"n": -1})");
    Payload payload(body);
    ArgumentSource source{"some_command", payload};
    EXPECT_EQ(required_argument(source, "n", read_unsigned).error(),
              "invalid args `n` for command `some_command`: invalid value: -1, expected a whole "
              "number from 0 to 18446744073709551615");
    EXPECT_EQ(required_argument(source, "m", read_unsigned).error(),
              "invalid args `m` for command `some_command`: command some_command missing "
              "required key m");
    // The outer result says that reading succeeded, the inner optional that there was no value; a
    // missing key is an error for required_argument only.
    auto absent = optional_argument(source, "m", read_optional_string);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    InvokeBody bytes{std::vector<std::uint8_t>{1}};
    Payload raw(bytes);
    ArgumentSource raw_source{"some_command", raw};
    const std::string bytes_text =
        "invalid args `m` for command `some_command`: command some_command expected a value for "
        "key m but the IPC call used a bytes payload";
    EXPECT_EQ(required_argument(raw_source, "m", read_string).error(), bytes_text);
    // For a byte body even an optional argument fails, because the key could not have been sent at
    // all.
    EXPECT_EQ(optional_argument(raw_source, "m", read_optional_string).error(), bytes_text);
}

}  // namespace
}  // namespace yelt::window
