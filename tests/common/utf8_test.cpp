#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"

namespace yelt {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII text that is longer than eight bytes", true},
        {std::string("nul \0 inside", 12), true},
        {"\xC2\x80 \xDF\xBF", true},                       // U+0080, U+07FF
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF", true},  // U+0800, U+D7FF, U+FFFF
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},       // U+10000, U+10FFFF
        {"\x80", false},                                   // lone continuation byte
        {"\xC0\xAF", false},                               // overlong "/"
        {"\xC1\xBF", false},                               // overlong
        {"\xE0\x9F\xBF", false},                           // overlong three bytes
        {"\xED\xA0\x80", false},                           // surrogate U+D800
        {"\xF0\x8F\xBF\xBF", false},                       // overlong four bytes
        {"\xF4\x90\x80\x80", false},                       // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"abcdefgh\xC3", false},  // cut at the end, after a full word
        {"\xE2\x82", false},
        {"\xE2\x28\xA1", false},  // bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace yelt
