/*
 * Checks the three kinds of name used around a staged file, each built on the one before: the
 * staging name, the record name that adds ".json", and the pending name that adds the writer's
 * process id and ".pending". The tests build names in that order and read them back, then feed
 * near misses to the readers.
 */
#include "original_save/records/save_file_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace yelt::original_save {
namespace {

// Fresh names use lower-case hex digits only, though record names are recognised in either case.
const std::regex staging_pattern(R"(\.yelt-original-[0-9a-f]{32}\.part)");

TEST(StagingName, IsFreshlyDrawnAndShapedForTheDestinationDirectory) {
    std::string first = new_staging_name().value();
    std::string second = new_staging_name().value();
    // The prefix has 15 characters, the hex part 32 and ".part" 5, which makes 52.
    EXPECT_EQ(first.size(), 52U);
    EXPECT_TRUE(std::regex_match(first, staging_pattern)) << first;
    EXPECT_NE(first, second);
}

TEST(RecoveryRecordName, IsTheStagingNameWithJsonInEitherCase) {
    const std::string hex = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        std::string name;
        bool accepted;
    };
    // The refused names miss by little: no ".json", 31 or 33 hex digits, or a "g" among them.
    const std::vector<Case> cases = {
        {".yelt-original-" + hex + ".part.json", true},
        {".yelt-original-" + hex + ".part", false},
        {".yelt-original-" + hex.substr(1) + ".part.json", false},
        {".yelt-original-" + hex + "0.part.json", false},
        {".yelt-original-0123456789abcdef0123456789abcdeg.part.json", false},
        {"yelt-original-" + hex + ".part.json.", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_recovery_record_name(c.name), c.accepted) << c.name;
    }
    EXPECT_EQ((".yelt-original-" + hex + ".part.json").size(), 57U);
}

// What staging writes, the scan must find again: the record named for a fresh staging file is
// a record name, and leads back to that staging file.
TEST(RecoveryRecordName, LeadsBackToTheStagingFileItWasNamedFor) {
    const std::string staging = new_staging_name().value();
    const std::string record = recovery_record_name(staging);
    EXPECT_EQ(record, staging + ".json");
    EXPECT_TRUE(is_recovery_record_name(record)) << record;
    EXPECT_EQ(staging_name_of_record(record), staging);
}

TEST(PendingRecordName, IsTheRecordNameWithItsWriterAndLeadsBackToBoth) {
    const std::string record = recovery_record_name(new_staging_name().value());
    // The largest 32-bit process id must be written and read back whole.
    const std::string pending = pending_record_name(record, 4294967295U);
    EXPECT_EQ(pending, record + ".4294967295.pending");
    auto read = read_pending_record_name(pending);
    ASSERT_TRUE(read.has_value()) << pending;
    EXPECT_EQ(read->record_name, record);
    EXPECT_EQ(read->writer_pid, 4294967295U);
    // A pending name must not pass for a finished record when names are scanned.
    EXPECT_FALSE(is_recovery_record_name(pending));
}

TEST(PendingRecordName, IsReadOnlyFromARecordNameAndAWholeProcessId) {
    const std::string record = ".yelt-original-0123456789abcdef0123456789ABCDEF.part.json";
    // The process id is missing, empty, partly numeric, negative or one past 32 bits; the
    // remaining names have a trailing dot or do not start with a record name.
    const std::vector<std::string> refused = {
        record,
        record + ".pending",
        record + "..pending",
        record + ".12x.pending",
        record + ".-1.pending",
        record + ".4294967296.pending",
        record + ".12.pending.",
        ".yelt-original-0123.part.json.12.pending",
        "notes.txt.12.pending",
    };
    for (const auto& name : refused) {
        EXPECT_FALSE(read_pending_record_name(name).has_value()) << name;
    }
    // The same record name with a valid id is accepted, so the refusals above are not due to its
    // mixed-case digits.
    const std::string pending = record + ".12.pending";
    auto read = read_pending_record_name(pending);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->record_name, record);
    EXPECT_EQ(read->writer_pid, 12U);
}

}  // namespace
}  // namespace yelt::original_save
