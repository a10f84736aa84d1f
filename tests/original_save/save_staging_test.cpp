/*
 * Checks the step between reserving a session and writing its bytes. A success leaves one empty
 * private file beside the destination and one record that matches the session's own copy. A
 * refusal of the caller's own session ends that session and leaves the directories as they were,
 * while a session of another owner is left alone. The tests look at the returned message, the
 * store and both directories, since a right message alone would not show a leftover file or
 * session.
 */
#include "original_save/save_staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "original_save/records/recovery_record.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/store/save_destination.hpp"
#include "save_flow_fixture.hpp"

namespace yelt::original_save::test {
namespace {

// Used with regex_match, which must cover the whole name, so extra text before or after it fails
// too.
const std::regex staging_pattern(R"(\.yelt-original-[0-9a-f]{32}\.part)");

using Staging = SaveFlowTest;

TEST_F(Staging, CreatesAnEmptyPrivateStagingFileAndItsRecordBeforeAnyByte) {
    const auto bytes = pattern_bytes(10);
    std::string upper = digest_of(bytes);
    // The digest goes in as upper case and is expected back in lower case below, so staging has to
    // normalise it.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string id = reserve();
    auto result = prepare_original_save(store_, "main", id, documents_ / "report.pdf", upper, 10);
    ASSERT_TRUE(result.has_value()) << result.error();

    auto names = names_in(documents_);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(std::regex_match(names[0], staging_pattern)) << names[0];
    struct stat status {};
    ASSERT_EQ(::stat((documents_ / names[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so 0600 also means that
    // none of those is set.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(status.st_uid, ::geteuid());

    StagedSave* save = staged(id);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->record.temporary, names[0]);
    EXPECT_EQ(save->record.parent, documents_.native());
    // Read through the session's open file and not by path, which ties the record to the very file
    // the session holds.
    EXPECT_EQ(save->record.file_identity, *read_file_identity(save->staging_file.get(), false));
    EXPECT_EQ(save->expected_sha256, digest_of(bytes));
    EXPECT_EQ(save->expected_length, 10U);
    // Staging only announces the length: 10 bytes are expected, none are counted yet, and the file
    // size above is 0.
    EXPECT_EQ(save->bytes_written, 0U);
    EXPECT_EQ(save->destination, documents_ / "report.pdf");
    EXPECT_EQ(save->file_name, "report.pdf");
    EXPECT_EQ(store_.sessions.at(id).owner, "main");

    // The record on disk names this staging file.
    EXPECT_EQ(names_in(recovery_), std::vector<std::string>{names[0] + ".json"});
    auto record = decode_recovery_record(file_text(recovery_ / (names[0] + ".json")));
    ASSERT_TRUE(record.has_value()) << record.error();
    // Compares what was read back from disk with the copy in memory, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(*record, save->record);
}

struct RefusedCase {
    const char* what;
    // Runs before the directory is listed, so what it makes counts as already there. The cases
    // share one Documents directory, so each arranged entry needs a name of its own.
    std::function<void(const fs::path& documents)> arrange;
    std::string chosen;
    std::string sha256;
    std::uint64_t byte_length;
    std::string error;
    // Whether `chosen` is taken inside the temporary folder or as it stands.
    bool in_folder = true;
};

TEST_F(Staging, RefusesAndLeavesNoSessionAndNothingNewOnDisk) {
    // Has the length of a real SHA-256 in hex, so only the case with 63 characters is refused for
    // its digest.
    const std::string digest(64, 'b');
    auto nothing = [](const fs::path&) {
    };
    const std::vector<RefusedCase> cases = {
        {"existing file", [](const fs::path& d) { std::ofstream(d / "taken.pdf") << "keep"; },
         "Documents/taken.pdf", digest, 1, std::string(destination_exists)},
        {"existing directory", [](const fs::path& d) { fs::create_directory(d / "folder"); },
         "Documents/folder", digest, 1, std::string(destination_exists)},
        {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "link"); },
         "Documents/link", digest, 1, std::string(destination_exists)},
        {"device name", nothing, "Documents/CON.pdf", digest, 1, std::string(invalid_windows_name)},
        {"trailing dot", nothing, "Documents/report.", digest, 1,
         std::string(invalid_windows_name)},
        {"256 characters", nothing, "Documents/" + std::string(256, 'x'), digest, 1,
         std::string(invalid_windows_name)},
        {"reserved character", nothing, "Documents/a:b.pdf", digest, 1,
         std::string(invalid_windows_name)},
        {"no file name", nothing, "Documents/", digest, 1, std::string(choose_file_name)},
        {"parent reference", nothing, "Documents/..", digest, 1, std::string(choose_file_name)},
        {"no directory", nothing, "report.pdf", digest, 1, std::string(choose_save_directory),
         false},
        {"relative directory", nothing, "Documents/report.pdf", digest, 1,
         std::string(messages::not_absolute), false},
        {"missing directory", nothing, "Documents/missing/report.pdf", digest, 1,
         std::string(messages::directory_unavailable)},
        {"directory behind a link",
         [](const fs::path& d) { fs::create_directory_symlink(d, d / "behind"); },
         "Documents/behind/report.pdf", digest, 1, std::string(messages::identity_unavailable)},
        {"over the download limit", nothing, "Documents/big.bin", digest, original_save_limit + 1,
         std::string(exceeds_download_limit)},
        {"bad digest", nothing, "Documents/report.pdf", std::string(63, 'b'), 1,
         std::string(invalid_length_or_digest)},
        {"length 0", nothing, "Documents/report.pdf", digest, 0,
         std::string(invalid_length_or_digest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(documents_);
        // Comparing with this list afterwards shows both a staging file left behind and an
        // existing entry removed.
        const auto before = names_in(documents_);
        // The two cases outside the folder stay relative: "report.pdf" has no directory part at
        // all, and "Documents/report.pdf" has one that is not absolute. Joining them to the
        // temporary folder would hide both refusals.
        fs::path chosen = c.in_folder ? dir_.path() / c.chosen : fs::path(c.chosen);
        std::string id = reserve();
        auto result = prepare_original_save(store_, "main", id, chosen, c.sha256, c.byte_length);
        // Has to be fatal, because reading error() from a result that holds a value is undefined.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        // Checked in each round, so a session left by one case is not blamed on a later one.
        EXPECT_TRUE(store_.sessions.empty());
        EXPECT_EQ(names_in(documents_), before);
        EXPECT_TRUE(fs::is_empty(recovery_));
    }
    // The name lists would not notice a file that was emptied or overwritten, so the content is
    // checked as well.
    EXPECT_EQ(file_text(documents_ / "taken.pdf"), "keep");
}

TEST_F(Staging, NeedsTheReservationAndTheRecoveryJournal) {
    // This id was never reserved. The session of another owner below gets the same text, so the
    // answer does not tell the two apart.
    EXPECT_EQ(
        prepare_original_save(store_, "main", "0123", documents_ / "a.pdf", std::string(64, 'a'), 1)
            .error(),
        "Original save session is no longer available.");

    std::string other = *reserve_save_session(store_, "second");
    EXPECT_EQ(
        prepare_original_save(store_, "main", other, documents_ / "a.pdf", std::string(64, 'a'), 1)
            .error(),
        "Original save session is no longer available.");
    // The refused call must not end a session that belongs to "second".
    EXPECT_EQ(store_.sessions.count(other), 1U);

    // Reserving still succeeds without a recovery directory; it is staging that refuses.
    store_.recovery_directory.reset();
    std::string id = reserve();
    EXPECT_EQ(
        prepare_original_save(store_, "main", id, documents_ / "a.pdf", std::string(64, 'a'), 1)
            .error(),
        std::string(recovery_journal_unavailable));
    // Unlike the other owner's session above, this one is the caller's own, so the refusal ends
    // it.
    EXPECT_EQ(store_.sessions.count(id), 0U);
    EXPECT_TRUE(fs::is_empty(documents_));
}

TEST_F(Staging, ARecordThatCannotBeWrittenTakesTheStagingFileAlong) {
    // SetUp made the directory private; 0755 opens it to group and others, which is enough for the
    // record to be refused.
    ASSERT_EQ(::chmod(recovery_.c_str(), 0755), 0);
    std::string id = reserve();
    auto result =
        prepare_original_save(store_, "main", id, documents_ / "a.pdf", std::string(64, 'a'), 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::string(messages::recovery_not_private));
    EXPECT_TRUE(store_.sessions.empty());
    // The record carries the staging file's identity, so the file must exist before its record can
    // be written. A failure at the record therefore has to take the file away again.
    EXPECT_TRUE(fs::is_empty(documents_));
    EXPECT_TRUE(fs::is_empty(recovery_));
}

}  // namespace
}  // namespace yelt::original_save::test
