/*
 * Pins down the JSON form of a recovery record: the exact text written, the variations accepted
 * when reading, and the input refused in either direction. Most tests start from sample_record;
 * written_with encodes it and swaps one piece of the text, which yields records the encoder itself
 * would not write. Decoding is checked by comparing whole records or by the absence of a value.
 */
#include "original_save/records/recovery_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yelt::original_save {
namespace {

constexpr std::string_view staging_name = "~yelt-0123456789abcdef0123456789abcdef-original.part";

// Fills the file bytes with consecutive values, so that a swapped or lost byte shows. Starting at
// 240, sixteen bytes end exactly at 255 without wrapping.
Identity identity(std::uint64_t volume, std::uint8_t first) {
    Identity id;
    id.volume = volume;
    for (std::size_t i = 0; i < id.file.size(); ++i) {
        id.file[i] = static_cast<std::uint8_t>(first + i);
    }
    return id;
}

RecoveryRecord sample_record() {
    // The version is not set here, so the 2 in the expected text comes from the default of the
    // record.
    RecoveryRecord record;
    record.parent = "/home/me/Documents";
    record.parent_identity = identity(2049, 1);
    record.temporary = std::string(staging_name);
    // The largest 64-bit number would lose digits if it passed through a double on the way out or
    // back.
    record.file_identity = identity(18446744073709551615ull, 240);
    record.writer_pid = 4321;
    return record;
}

// The sample record in the written form, with `replace` put in place of `find`.
std::string written_with(std::string_view find, std::string_view replace) {
    std::string text = *encode_recovery_record(sample_record());
    // Only the first match is replaced, so "[1,2," changes the parent identity. A piece that is
    // not found fails the test, as the unchanged record would otherwise be judged in place of the
    // intended one.
    auto at = text.find(find);
    EXPECT_NE(at, std::string::npos) << find;
    if (at != std::string::npos) {
        text.replace(at, find.size(), replace);
    }
    return text;
}

TEST(RecoveryRecord, IsWrittenCompactInTableOrder) {
    EXPECT_EQ(
        *encode_recovery_record(sample_record()),
        "{\"version\":2,\"parent\":\"/home/me/Documents\",\"parent_identity\":{\"volume\":2049,"
        "\"file\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},\"temporary\":\"" +
            std::string(staging_name) +
            "\",\"file_identity\":{\"volume\":18446744073709551615,\"file\":[240,241,242,243,"
            "244,245,246,247,248,249,250,251,252,253,254,255]},\"writer_pid\":4321}");
}

TEST(RecoveryRecord, RoundTripsEscapedAndNonAsciiPaths) {
    const std::string parents[] = {"C:\\Users\\me\\\"quoted\"",
                                   "/home/me/Dokumente/\u00DCbersicht \U0001F4C1",
                                   "/tmp/line\nbreak\ttab\x01", "", "/"};
    // The empty parent also survives the round trip: encoding and decoding do not judge whether
    // the path is usable.
    for (const auto& parent : parents) {
        auto record = sample_record();
        record.parent = parent;
        auto text = encode_recovery_record(record);
        ASSERT_TRUE(text.has_value()) << parent;
        auto read = decode_recovery_record(*text);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, record);
    }
    // A round trip would not notice a wrong escape that both directions share, so the written text
    // is checked as well. Quotes and backslashes are escaped, while non-ASCII characters stay as
    // plain UTF-8.
    auto record = sample_record();
    record.parent = "C:\\Data\"x";
    auto text = *encode_recovery_record(record);
    EXPECT_NE(text.find("\"parent\":\"C:\\\\Data\\\"x\""), std::string::npos) << text;
    record.parent = "/d/\u00E9";
    EXPECT_NE(encode_recovery_record(record)->find("\"/d/\u00E9\""), std::string::npos);
}

TEST(RecoveryRecord, RefusesToEncodeTextThatIsNotUtf8) {
    auto record = sample_record();
    // The byte 0xFF never occurs in UTF-8. The pair 0xC0 0xAF below is an overlong form of the
    // slash, which a lax decoder would let through.
    record.parent = "/home/\xFF";
    EXPECT_FALSE(encode_recovery_record(record).has_value());
    // Starting afresh leaves the temporary name as the only bad text in the second check.
    record = sample_record();
    record.temporary = "\xC0\xAF";
    EXPECT_FALSE(encode_recovery_record(record).has_value());
}

TEST(RecoveryRecord, ReadsOtherMemberOrdersAndTheArrayForm) {
    // The second text is an array holding one identity as an array and the other as an object, so
    // the two forms may be mixed within a record. The third has only JSON whitespace around the
    // record.
    const std::string texts[] = {
        "{\"writer_pid\":4321,\"file_identity\":{\"file\":[240,241,242,243,244,245,246,247,248,"
        "249,250,251,252,253,254,255],\"volume\":18446744073709551615},\"temporary\":\"" +
            std::string(staging_name) +
            "\",\"parent_identity\":{\"volume\":2049,\"file\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,"
            "15,16]},\"parent\":\"/home/me/Documents\",\"version\":2}",
        "[2,\"/home/me/Documents\",[2049,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]],\"" +
            std::string(staging_name) +
            "\",{\"volume\":18446744073709551615,\"file\":[240,241,242,243,244,245,246,247,248,249,"
            "250,251,252,253,254,255]},4321]",
        " \n" + *encode_recovery_record(sample_record()) + "\r\n\t ",
    };
    for (const auto& text : texts) {
        auto read = decode_recovery_record(text);
        ASSERT_TRUE(read.has_value()) << read.error() << "\n" << text;
        EXPECT_EQ(*read, sample_record());
    }
}

TEST(RecoveryRecord, KeepsTheFullRangeOfEachNumber) {
    // The version is read as any 8-bit number; decoding does not insist on 2.
    auto read = decode_recovery_record(written_with("\"version\":2", "\"version\":255"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->version, 255);
    read = decode_recovery_record(written_with("4321", "4294967295"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->writer_pid, 4294967295u);
    read = decode_recovery_record(written_with("\"volume\":2049", "\"volume\":0"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->parent_identity.volume, 0u);
}

// Apart from the last few texts written out by hand, each case makes one change to a record that
// decodes, so the refusal can only come from that change.
TEST(RecoveryRecord, RefusesMalformedRecords) {
    struct Case {
        std::string what;
        std::string text;
    };
    // The numbers lie one past their range, such as 256 for a byte and 4294967296 for the process
    // id. A float is refused even when whole, as in 2.0. For the NUL case the byte is appended as
    // a character, since a parser that stopped at it would take the record as complete. The short
    // array form has five elements and lacks the process id.
    const Case cases[] = {
        {"added member", written_with("\"writer_pid\"", "\"extra\":1,\"writer_pid\"")},
        {"repeated member", written_with("\"writer_pid\"", "\"version\":2,\"writer_pid\"")},
        {"repeated identity member",
         written_with("{\"volume\":2049,", "{\"volume\":1,\"volume\":2049,")},
        {"missing member", written_with(",\"writer_pid\":4321", "")},
        {"version as a float", written_with("\"version\":2", "\"version\":2.0")},
        {"version 256", written_with("\"version\":2", "\"version\":256")},
        {"negative version", written_with("\"version\":2", "\"version\":-1")},
        {"version as text", written_with("\"version\":2", "\"version\":\"2\"")},
        {"byte 256", written_with("[1,2,", "[256,2,")},
        {"15 bytes", written_with("[1,2,", "[2,")},
        {"17 bytes", written_with("[1,2,", "[0,1,2,")},
        {"byte as float", written_with("[1,2,", "[1.0,2,")},
        {"volume past 64 bits", written_with("18446744073709551615", "18446744073709551616")},
        {"pid past 32 bits", written_with("4321", "4294967296")},
        {"pid as float", written_with("4321", "4321.5")},
        {"parent as number", written_with("\"/home/me/Documents\"", "7")},
        {"identity as text",
         written_with("{\"volume\":2049,\"file\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}",
                      "\"id\"")},
        {"identity without file",
         written_with(",\"file\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", "")},
        {"trailing value", written_with("4321}", "4321} {}")},
        {"trailing comma", written_with("4321}", "4321,}")},
        {"trailing bytes after a NUL byte",
         written_with("4321}", std::string("4321}") + '\0' + "{")},
        {"short array form",
         "[2,\"/"
         "\",[1,[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]],\"t\",[1,[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]]"},
        {"not an object", "2"},
        {"empty", ""},
        {"invalid UTF-8 in a string", written_with("Documents", "Doc\xFF")},
    };
    for (const auto& c : cases) {
        // The label and the full text are both printed, because the label alone does not show what
        // was decoded.
        EXPECT_FALSE(decode_recovery_record(c.text).has_value()) << c.what << "\n" << c.text;
    }
}

}  // namespace
}  // namespace yelt::original_save
