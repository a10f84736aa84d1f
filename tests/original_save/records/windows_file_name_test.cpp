/*
 * Checks validate_windows_filename with tables of names and the yes or no each must give. The
 * first table covers characters, endings and encoding, the second the length limit, and the third
 * the reserved device names. Rows are checked with expectations that do not stop the test, so one
 * run reports every wrong row.
 */
#include "original_save/records/windows_file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yelt::original_save {
namespace {

struct NameCase {
    std::string name;
    bool accepted;
};

// Builds the names at the length limit; the count is of pieces, not of bytes or UTF-16 units.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out.append(piece);
    }
    return out;
}

// The rows fix the edges of the control range: U+007F, U+0085 and U+009F are refused, U+00A0 is
// accepted. The NUL row gives its length of 3, since a plain literal would end at the NUL.
// Literals such as "a\x1F" "b" are split because b is a hex digit and would otherwise join the
// escape.
TEST(WindowsFileName, AcceptsOrdinaryNamesAndRefusesTheWindowsRules) {
    const NameCase cases[] = {
        {"report.pdf", true},
        {".hidden", true},
        {"a b", true},
        {"Bericht \u00FC\u00DF.txt", true},
        {"", false},
        {"report.", false},
        {"report ", false},
        {"..", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {std::string("a\0b", 3), false},
        {"a\x1F"
         "b",
         false},
        {"a\tb", false},
        {"a\x7F"
         "b",
         false},
        {"a\u0085b", false},
        {"a\u009Fb", false},
        {"a\u00A0b", true},
        // Not UTF-8: a lone continuation byte, an encoded surrogate, an overlong slash.
        {"a\x80"
         "b",
         false},
        {"a\xED\xA0\x80"
         "b",
         false},
        {"a\xC0\xAF"
         "b",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_windows_filename(c.name), c.accepted) << '"' << c.name << '"';
    }
}

// The limit is 255 units: 127 emoji and one "a" make 127 * 2 + 1 = 255 and pass, while 128 emoji
// make 256 and fail. Bytes do not count, as 255 two-byte characters are 510 bytes and pass.
TEST(WindowsFileName, CountsLengthInUtf16Units) {
    const NameCase cases[] = {
        {repeated("a", 255), true},
        {repeated("a", 256), false},
        // Two-byte UTF-8, one unit each.
        {repeated("\u00E9", 255), true},
        {repeated("\u00E9", 256), false},
        // Outside the Basic Multilingual Plane: two units each.
        {repeated("\U0001F600", 127) + "a", true},
        {repeated("\U0001F600", 128), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_windows_filename(c.name), c.accepted) << c.name.size() << " bytes";
    }
}

// The stem ends at the first dot and case is ignored, so "con.tar.gz" is refused. COM and LPT are
// reserved only with one digit after them, superscript one to three included; "COM0", "COM10" and
// a superscript four pass.
TEST(WindowsFileName, RefusesDeviceNamesAsTheStem) {
    const NameCase cases[] = {
        {"CON", false},       {"con", false},           {"CON.txt", false},   {"con.tar.gz", false},
        {"PRN", false},       {"aux", false},           {"Nul.log", false},   {"CONIN$", false},
        {"conout$.x", false}, {"Com1.log", false},      {"COM9", false},      {"lpt5", false},
        {"LPT\u00B9", false}, {"com\u00B2.txt", false}, {"COM\u00B3", false}, {"COM0", true},
        {"COM10", true},      {"CONSOLE", true},        {"NUL1", true},       {"COM", true},
        {"LPT", true},        {"LPT\u2074", true},      {"xCON", true},       {"CO", true},
        {"CON_", true},       {"AUX1.txt", true},       {"\u0130CON", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_windows_filename(c.name), c.accepted) << c.name;
    }
}

}  // namespace
}  // namespace yelt::original_save
