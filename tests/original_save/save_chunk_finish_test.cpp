/*
 * Tests how a staged save receives its bytes and becomes the final file, calling the store
 * functions directly without an application or dialog. A test stages a save with an announced
 * length and digest, writes chunks, sometimes disturbs the disk, and then finishes. Finishing
 * compares what was received with the announcement, reads the staging file back, moves it to its
 * final name and removes the recovery record. Failures end the session; where the clean-up cannot
 * complete, the record stays and its message is queued in the store.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "original_save/records/save_messages.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "save_flow_fixture.hpp"

namespace yelt::original_save::test {
namespace {

const std::string unavailable = "Original save session is no longer available.";

// Calls go out as window "main", the owner that the fixture's sessions are expected to have. Tests
// about another window use the store functions directly.
class ChunksAndFinish : public SaveFlowTest {
  protected:
    std::expected<void, std::string> write(const std::string& id,
                                           std::span<const std::uint8_t> chunk) {
        return append_save_chunk(store_, "main", id, chunk);
    }
    std::expected<std::string, std::string> finish(const std::string& id) {
        return finish_save_session(store_, "main", id);
    }
    // Writes `bytes` in chunks of `chunk` bytes.
    void write_all(const std::string& id, const std::vector<std::uint8_t>& bytes,
                   std::size_t chunk) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            // The last piece is shortened to what is left: 3 MiB + 123 bytes in chunks of 1 MiB
            // gives three full pieces and one of 123. An empty `bytes` makes no call at all, which
            // matters because an empty chunk is itself refused.
            auto piece = std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at));
            ASSERT_TRUE(write(id, piece).has_value());
        }
    }
    // Nothing of the save is left: no session, no staging file, no record, no final file.
    void expect_nothing_left(const std::vector<std::string>& documents_before = {}) {
        EXPECT_TRUE(store_.sessions.empty());
        // Tests that put a file of their own into the destination pass its name, so that a
        // leftover staging file still shows up as a difference.
        EXPECT_EQ(names_in(documents_), documents_before);
        EXPECT_TRUE(fs::is_empty(recovery_));
    }
};

TEST_F(ChunksAndFinish, ChunksInOrderBecomeTheFinalFileAndTheRecordGoes) {
    const auto bytes = pattern_bytes(3 * largest_chunk + 123);
    std::string id = stage(bytes);
    write_all(id, bytes, largest_chunk);
    // The count has to be read before finishing, because finishing takes the session out of the
    // store.
    EXPECT_EQ(staged(id)->bytes_written, bytes.size());

    auto saved = finish(id);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, (documents_ / "report.pdf").native());
    EXPECT_EQ(names_in(documents_), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(file_text(documents_ / "report.pdf"), std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(fs::is_empty(recovery_));
    EXPECT_TRUE(store_.sessions.empty());
    EXPECT_TRUE(store_.pending_messages.empty());
    EXPECT_EQ(finish(id).error(), unavailable);
}

TEST_F(ChunksAndFinish, ABadChunkEndsTheWholeSave) {
    struct Case {
        const char* what;
        std::size_t length;     // of the save
        std::size_t written;    // accepted before the bad chunk
        std::size_t bad_chunk;  // length of the refused chunk
    };
    // The third row passes the announced length by one: 4 bytes accepted plus 7 make 11 of 10. The
    // second row announces 2 MiB, so its chunk fits the save and is refused for its own size.
    const Case cases[] = {
        {"empty chunk", 10, 0, 0},
        {"one byte over 1 MiB", 2 * largest_chunk, 0, largest_chunk + 1},
        {"one byte past the announced length", 10, 4, 7},
        {"anything after the announced length", 10, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = pattern_bytes(c.length);
        std::string id = stage(bytes);
        write_all(id, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.written), 1024);
        const std::vector<std::uint8_t> chunk(c.bad_chunk, 1);
        EXPECT_EQ(write(id, chunk), std::unexpected(std::string(chunk_length_invalid)));
        expect_nothing_left();
        // A valid single byte is refused as well, which shows that the bad chunk ended the session
        // and did not just fail on its own.
        EXPECT_EQ(write(id, std::vector<std::uint8_t>{1}), std::unexpected(unavailable));
    }
}

TEST_F(ChunksAndFinish, ChunksUpToExactlyTheLengthAndOneMebibyteAreAccepted) {
    const auto bytes = pattern_bytes(largest_chunk + 1);
    std::string id = stage(bytes);
    // Both limits are met exactly: the first chunk is the largest one allowed, and the second, of
    // one byte, brings the total to the announced length.
    ASSERT_TRUE(write(id, std::span(bytes).first(largest_chunk)).has_value());
    ASSERT_TRUE(write(id, std::span(bytes).last(1)).has_value());
    EXPECT_TRUE(finish(id).has_value());
}

TEST_F(ChunksAndFinish, AReservedSessionHasNoDestinationYetAndIsDropped) {
    for (bool finishing : {false, true}) {
        SCOPED_TRACE(finishing ? "finish" : "write");
        // The previous round's session was dropped by its refused call, so a new reservation is
        // possible here.
        std::string id = reserve();
        if (finishing) {
            EXPECT_EQ(finish(id), std::unexpected(std::string(choose_destination_first)));
        } else {
            EXPECT_EQ(write(id, std::vector<std::uint8_t>{1}),
                      std::unexpected(std::string(choose_destination_first)));
        }
        EXPECT_TRUE(store_.sessions.empty());
    }
}

TEST_F(ChunksAndFinish, AnotherWindowsSessionIsNotTouched) {
    const auto bytes = pattern_bytes(4);
    std::string id = stage(bytes);
    // The wrong owner gets the same answer as an unknown id, and unlike a bad chunk the call
    // leaves the session in place with its count at 0.
    EXPECT_EQ(append_save_chunk(store_, "other", id, bytes), std::unexpected(unavailable));
    EXPECT_EQ(finish_save_session(store_, "other", id), std::unexpected(unavailable));
    ASSERT_NE(staged(id), nullptr);
    EXPECT_EQ(staged(id)->bytes_written, 0U);
}

TEST_F(ChunksAndFinish, WhatWasReceivedMustMatchTheAnnouncement) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> announced;
        std::vector<std::uint8_t> sent;
    };
    // Too few bytes are found at the finish and not while writing, since a chunk cannot tell
    // whether more will follow. The last row has the right length, so only the digest can give it
    // away.
    const Case cases[] = {
        {"fewer bytes", pattern_bytes(100), pattern_bytes(99)},
        {"nothing at all", pattern_bytes(5), {}},
        {"other bytes of the same length", pattern_bytes(8), std::vector<std::uint8_t>(8, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string id = stage(c.announced);
        write_all(id, c.sent, 16);
        EXPECT_EQ(finish(id), std::unexpected(std::string(integrity_mismatch)));
        expect_nothing_left();
    }
}

// Changes made to the staging file on disk behind the save's back: the read-back finds them.
TEST_F(ChunksAndFinish, TheFileIsReadBackFromDisk) {
    struct Case {
        const char* what;
        std::function<void(int fd)> tamper;
        std::string error;
    };
    // The file holds 64 bytes. Writing at offset 64 makes it 65 and cutting leaves 10, both caught
    // by length; writing at offset 3 keeps 64, so that change is left to the digest.
    const Case cases[] = {
        {"a byte appended", [](int fd) { ASSERT_EQ(::pwrite(fd, "x", 1, 64), 1); },
         std::string(file_length_mismatch)},
        {"a byte changed", [](int fd) { ASSERT_EQ(::pwrite(fd, "x", 1, 3), 1); },
         std::string(file_digest_mismatch)},
        {"cut short", [](int fd) { ASSERT_EQ(::ftruncate(fd, 10), 0); },
         std::string(file_length_mismatch)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = pattern_bytes(64);
        std::string id = stage(bytes);
        write_all(id, bytes, 64);
        // A second descriptor on the same file changes its content without replacing it. The bytes
        // received still match the announcement, so the error must come from the read-back.
        platform::UniqueFd other(::open(staging_path(id).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other);
        c.tamper(other.get());
        EXPECT_EQ(finish(id), std::unexpected(c.error));
        expect_nothing_left();
    }
}

TEST_F(ChunksAndFinish, ASwappedDirectoryOrStagingFileIsDetected) {
    const std::string changed(identity_changed);
    struct Case {
        const char* what;
        std::function<void(const fs::path& documents, const fs::path& staging)> swap;
        std::string error;
    };
    const Case cases[] = {
        {"destination directory replaced",
         [](const fs::path& d, const fs::path&) {
             // Renaming takes the directory along with its content, and the new one has the same
             // path but another identity. The path alone would therefore look unchanged.
             fs::rename(d, d.parent_path() / "Documents-old");
             fs::create_directory(d);
         },
         changed},
        {"destination directory removed",
         [](const fs::path& d, const fs::path&) {
             fs::rename(d, d.parent_path() / "Documents-old");
         },
         std::string(messages::directory_unavailable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory moved aside by the previous row would be in the way of this row's rename,
        // as a directory cannot be renamed onto one that is not empty.
        fs::remove_all(dir_.path() / "Documents-old");
        if (!fs::exists(documents_)) {
            fs::create_directory(documents_);
        }
        const auto bytes = pattern_bytes(32);
        std::string id = stage(bytes);
        write_all(id, bytes, 32);
        c.swap(documents_, staging_path(id));
        EXPECT_EQ(finish(id), std::unexpected(c.error));
        EXPECT_TRUE(store_.sessions.empty());
        EXPECT_FALSE(fs::exists(documents_ / "report.pdf"));
        // The moved directory is checked too, because a move made through a handle to the old
        // directory would put the final file there and not under the current path.
        EXPECT_FALSE(fs::exists(dir_.path() / "Documents-old" / "report.pdf"));
        EXPECT_TRUE(fs::is_empty(recovery_));
    }
}

TEST_F(ChunksAndFinish, AStagingFileWithASecondNameIsNeitherMovedNorRemoved) {
    const auto bytes = pattern_bytes(32);
    std::string id = stage(bytes);
    write_all(id, bytes, 32);
    // Read before finishing, while the session can still be looked up by its id.
    const fs::path record = staged(id)->record_path;
    fs::create_hard_link(staging_path(id), dir_.path() / "linked");

    // Two parts make up the answer: why the finish failed, and that the clean-up stopped short,
    // with the path of the record that was kept.
    const std::string expected =
        std::string(messages::identity_unavailable) +
        " Partial cleanup could not complete. Recovery record retained at " + record.native() + ".";
    EXPECT_EQ(finish(id), std::unexpected(expected));
    EXPECT_FALSE(fs::exists(documents_ / "report.pdf"));
    // The bytes are still complete under the second name, so the refused clean-up did not empty
    // the file either.
    EXPECT_EQ(file_text(dir_.path() / "linked"), std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(store_.pending_messages, std::vector<std::string>{expected});
}

TEST_F(ChunksAndFinish, AStagingNameThatNowNamesAnotherFileIsNeitherMovedNorRemoved) {
    const auto bytes = pattern_bytes(32);
    std::string id = stage(bytes);
    write_all(id, bytes, 32);
    const fs::path staging = staging_path(id);
    const fs::path record = staged(id)->record_path;
    // Moving the real file aside, instead of deleting it, keeps its inode in use. The planted file
    // is then sure to have a different one.
    fs::rename(staging, documents_ / "moved-away");
    std::ofstream(staging) << "planted";

    auto result = finish(id);
    const std::string expected =
        std::string(identity_changed) +
        " Partial cleanup could not complete. Recovery record retained at " + record.native() + ".";
    EXPECT_EQ(result, std::unexpected(expected));
    EXPECT_EQ(file_text(staging), "planted");
    EXPECT_FALSE(fs::exists(documents_ / "report.pdf"));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(store_.pending_messages, std::vector<std::string>{expected});
}

TEST_F(ChunksAndFinish, TheFinalMoveNeverReplacesAFile) {
    const auto bytes = pattern_bytes(32);
    std::string id = stage(bytes);
    write_all(id, bytes, 32);
    // The name was free when the save was staged and is taken only now, so it is the final move
    // that has to notice it.
    std::ofstream(documents_ / "report.pdf") << "someone else's";
    EXPECT_EQ(finish(id), std::unexpected(std::string(destination_exists)));
    EXPECT_EQ(file_text(documents_ / "report.pdf"), "someone else's");
    expect_nothing_left({"report.pdf"});
}

TEST_F(ChunksAndFinish, ASavedFileWhoseRecordStaysIsReportedAndBlocksTheNextSave) {
    const auto bytes = pattern_bytes(32);
    std::string id = stage(bytes);
    write_all(id, bytes, 32);
    const fs::path record = staged(id)->record_path;
    // The real record lives on under another name while a foreign file takes its place. The
    // clean-up must not delete that file, so it counts as incomplete.
    fs::rename(record, recovery_ / "elsewhere.json");
    std::ofstream(record) << "not ours";

    const std::string path = (documents_ / "report.pdf").native();
    const std::string expected = "Original saved at " + path +
                                 ". Partial cleanup could not complete. Recovery record retained "
                                 "at " +
                                 record.native() + ".";
    // The answer is an error although the file was saved, which is why its text starts with the
    // path of the saved file.
    EXPECT_EQ(finish(id), std::unexpected(expected));
    EXPECT_EQ(file_text(documents_ / "report.pdf"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(store_.pending_messages, std::vector<std::string>{expected});
    // A queued message holds up new saves: the next reservation is refused with that same text.
    EXPECT_EQ(reserve_save_session(store_, "main"), std::unexpected(expected));
}

}  // namespace
}  // namespace yelt::original_save::test
