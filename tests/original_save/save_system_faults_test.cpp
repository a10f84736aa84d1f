// The save path against a misbehaving system: a file swapped in under the staging name at the
// last moment, a destination on a file system without Unix permissions or hard links (FAT and
// the like), and a failing secure random source. The faults are planted under libc
// (support/system_call_faults.hpp).
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "original_save/records/recovery_record.hpp"
#include "original_save/records/save_file_names.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "save_flow_fixture.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::original_save::test {
namespace {

class SaveAgainstSystemFaults : public SaveFlowTest {
  protected:
    // Stages a save of `bytes` as Documents/report.pdf and writes all of it.
    std::string staged_and_written(const std::vector<std::uint8_t>& bytes) {
        std::string id = stage(bytes);
        EXPECT_TRUE(append_save_chunk(store_, "main", id, bytes).has_value());
        return id;
    }
    std::expected<std::string, std::string> finish(const std::string& id) {
        return finish_save_session(store_, "main", id);
    }
    fs::path final_path() const { return documents_ / "report.pdf"; }

    // What a run killed right after its finish gave the saved file its final name leaves behind:
    // a child process saves `bytes` as Documents/report.pdf and dies once the name is given.
    void leave_a_finish_killed_after_its_final_naming(const std::vector<std::uint8_t>& bytes) {
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            auto id = reserve_save_session(store_, "main");
            if (!id ||
                !prepare_original_save(store_, "main", *id, final_path(), digest_of(bytes),
                                       bytes.size()) ||
                !append_save_chunk(store_, "main", *id, bytes)) {
                ::_exit(1);
            }
            yelt::test::AfterNextNaming kill([] { ::raise(SIGKILL); });
            (void)finish(*id);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
};

yelt::test::FlushedIdentity identity_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

// Another process of the member puts other bytes under the staging name after the finish has
// read the staging file back and looked at its name: the final name must hold the verified bytes,
// or the finish must fail; it never reports other bytes as saved.
TEST_F(SaveAgainstSystemFaults, AFileSwappedInUnderTheStagingNameNeverBecomesTheSavedFile) {
    struct Case {
        const char* name;
        // Moves the staging file's name away (or drops it) and plants other bytes there.
        void (*swap)(const fs::path& staging, const fs::path& documents);
        bool saved;  // whether the verified file still gets the final name
    };
    const Case cases[] = {
        {"staging file moved aside, other bytes under its name",
         [](const fs::path& staging, const fs::path& documents) {
             fs::rename(staging, documents / "moved-aside");
             std::ofstream(staging) << "planted";
         },
         true},
        {"other bytes renamed over the staging name",
         [](const fs::path& staging, const fs::path& documents) {
             std::ofstream(documents / "planted") << "planted";
             fs::rename(documents / "planted", staging);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents_);
        fs::create_directory(documents_);
        store_ = SaveStore{};
        store_.recovery_directory = recovery_;
        const auto bytes = pattern_bytes(4096);
        std::string id = staged_and_written(bytes);
        const fs::path staging = staging_path(id);
        const fs::path record = staged(id)->record_path;

        std::expected<std::string, std::string> result;
        {
            yelt::test::BeforeNextNaming swap([&] { c.swap(staging, documents_); });
            result = finish(id);
        }
        EXPECT_EQ(file_text(staging), "planted");
        if (c.saved) {
            // Saved, but the staging name is still taken, so the save needs review.
            EXPECT_EQ(file_text(final_path()), std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(result, std::unexpected("Original saved at " + final_path().native() +
                                              ". Partial cleanup could not complete. Recovery "
                                              "record retained at " +
                                              record.native() + "."));
        } else {
            EXPECT_FALSE(fs::exists(final_path()));
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().starts_with(could_not_move_into_place)) << result.error();
        }
        fs::remove(record);
    }
}

// FAT, exFAT and the like keep no Unix permissions (fchmod is refused) and have no hard links.
TEST_F(SaveAgainstSystemFaults, SavesOntoAFileSystemWithoutPermissionsOrHardLinks) {
    const auto bytes = pattern_bytes(3 * 1024 * 1024 + 17);
    yelt::test::PretendedFileSystem stick(documents_, MSDOS_SUPER_MAGIC, EPERM);
    std::string id = stage(bytes);
    ASSERT_NE(staged(id), nullptr);
    // The record beside it is still made private, in the private recovery directory.
    struct stat record {};
    ASSERT_EQ(::stat(staged(id)->record_path.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0600U);
    for (std::size_t at = 0; at < bytes.size(); at += largest_chunk) {
        auto piece = std::span(bytes).subspan(at, std::min(largest_chunk, bytes.size() - at));
        ASSERT_TRUE(append_save_chunk(store_, "main", id, piece).has_value());
    }
    auto saved = finish(id);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, final_path().native());
    EXPECT_EQ(file_text(final_path()), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(names_in(documents_), std::vector<std::string>{"report.pdf"});
    EXPECT_TRUE(fs::is_empty(recovery_));
}

TEST_F(SaveAgainstSystemFaults, WithoutHardLinksASwapAtTheLastMomentFailsTheFinish) {
    const auto bytes = pattern_bytes(64);
    yelt::test::PretendedFileSystem stick(documents_, MSDOS_SUPER_MAGIC, EPERM);
    std::string id = staged_and_written(bytes);
    const fs::path staging = staging_path(id);
    yelt::test::BeforeNextNaming swap([&] {
        fs::rename(staging, documents_ / "moved-aside");
        std::ofstream(staging) << "planted";
    });
    auto result = finish(id);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(identity_changed)) << result.error();
}

// Without hard links the staging file itself is renamed: a file put under the final name after
// staging (the member's own, on a USB stick) stays as it is.
TEST_F(SaveAgainstSystemFaults, WithoutHardLinksTheFinalRenameNeverReplacesAFile) {
    const auto bytes = pattern_bytes(64);
    yelt::test::PretendedFileSystem stick(documents_, MSDOS_SUPER_MAGIC, EPERM);
    std::string id = staged_and_written(bytes);
    std::ofstream(final_path()) << "the member's own";
    EXPECT_EQ(finish(id), std::unexpected(std::string(destination_exists)));
    EXPECT_EQ(file_text(final_path()), "the member's own");
    EXPECT_EQ(names_in(documents_), std::vector<std::string>{"report.pdf"});
    EXPECT_TRUE(fs::is_empty(recovery_));
}

// A run killed right after its finish gave the saved file its final name leaves the complete file
// (under both names where links exist) and its record. The next start keeps the saved file,
// removes the staging name and the record without asking for review, and saves go on.
TEST_F(SaveAgainstSystemFaults, AFinishKilledAfterItsFinalNamingIsSettledAtTheNextStart) {
    struct Case {
        const char* name;
        bool hard_links;
    };
    for (const Case c : {Case{"ordinary file system", true}, Case{"no hard links", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents_);
        fs::create_directory(documents_);
        std::optional<yelt::test::PretendedFileSystem> stick;
        if (!c.hard_links) {
            stick.emplace(documents_, MSDOS_SUPER_MAGIC, EPERM);
        }
        const auto bytes = pattern_bytes(300'034);
        // The earlier run: one whole save, killed once the final name is given.
        ASSERT_NO_FATAL_FAILURE(leave_a_finish_killed_after_its_final_naming(bytes));
        const std::string saved(bytes.begin(), bytes.end());
        EXPECT_EQ(file_text(final_path()), saved);
        EXPECT_EQ(fs::hard_link_count(final_path()), c.hard_links ? 2U : 1U);
        EXPECT_EQ(names_in(documents_).size(), c.hard_links ? 2U : 1U);
        EXPECT_EQ(names_in(recovery_).size(), 1U);

        SaveStore next_run;
        {
            // The ended finish never flushed its final naming: the scan must, before the
            // record that explains the names goes.
            yelt::test::FlushLog flushes;
            EXPECT_EQ(recover_original_saves(next_run, recovery_), std::vector<std::string>{});
            const auto flushed = flushes.flushed();
            EXPECT_NE(std::find(flushed.begin(), flushed.end(), fs::canonical(documents_).native()),
                      flushed.end());
        }
        EXPECT_TRUE(next_run.pending_messages.empty());
        EXPECT_EQ(file_text(final_path()), saved);
        EXPECT_EQ(fs::hard_link_count(final_path()), 1U);
        EXPECT_EQ(names_in(documents_), std::vector<std::string>{"report.pdf"});
        EXPECT_TRUE(fs::is_empty(recovery_));

        store_ = std::move(next_run);
        const auto more = pattern_bytes(4096);
        std::string id = stage(more, "second.pdf");
        ASSERT_TRUE(append_save_chunk(store_, "main", id, more).has_value());
        EXPECT_EQ(finish(id), (documents_ / "second.pdf").native());
        EXPECT_EQ(file_text(documents_ / "second.pdf"), std::string(more.begin(), more.end()));
    }
}

// The leftover of a finish killed after its final naming is settled only once what the finish
// never flushed is on the disk: the saved file (which the scan still holds under its staging
// name where links exist) and its directory are flushed before the record goes, and when either
// flush fails the record stays, with the review message, for the next start to settle.
TEST_F(SaveAgainstSystemFaults, TheStartUpScanFlushesAFinalNamedFileBeforeItsRecordGoes) {
    using Flushed = std::string;
    const Flushed saved_file = "saved file";
    const Flushed directory = "directory";
    struct Case {
        const char* name;
        bool hard_links;
        int failing_flush;                 // under Documents: 0 the first, 1 the second, -1 none
        std::vector<Flushed> first_start;  // the flushes under Documents, in order
        std::vector<Flushed> next_start;   // after a failed one
    };
    const Case cases[] = {
        {"every flush works", true, -1, {saved_file, directory}, {}},
        {"the saved file's flush fails", true, 0, {saved_file}, {saved_file, directory}},
        {"the directory's flush fails", true, 1, {saved_file, directory}, {directory}},
        {"no hard links, every flush works", false, -1, {directory}, {}},
        {"no hard links, the directory's flush fails", false, 0, {directory}, {directory}},
    };
    const auto bytes = pattern_bytes(70'001);
    const std::string saved(bytes.begin(), bytes.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents_);
        fs::create_directory(documents_);
        std::optional<yelt::test::PretendedFileSystem> stick;
        if (!c.hard_links) {
            stick.emplace(documents_, MSDOS_SUPER_MAGIC, EPERM);
        }
        ASSERT_NO_FATAL_FAILURE(leave_a_finish_killed_after_its_final_naming(bytes));
        const auto records = names_in(recovery_);
        ASSERT_EQ(records.size(), 1U);
        const fs::path record = recovery_ / records.front();
        const auto file = identity_of(final_path());
        const auto folder = identity_of(documents_);
        // The flushes of the saved file and its directory, in order.
        const auto flushes_of_interest = [&](const yelt::test::FlushLog& log) {
            std::vector<Flushed> found;
            for (const auto& flushed : log.flushed_identities()) {
                if (flushed == file) {
                    found.push_back(saved_file);
                } else if (flushed == folder) {
                    found.push_back(directory);
                }
            }
            return found;
        };
        const std::string review =
            std::string(recovery_needs_review_prefix) + record.native() + ".";

        SaveStore first_start;
        {
            yelt::test::FlushLog log;
            std::optional<yelt::test::FailingFileCalls> failing;
            if (c.failing_flush >= 0) {
                failing.emplace(documents_, yelt::test::FileCall::flush, EIO, c.failing_flush);
            }
            const auto messages = recover_original_saves(first_start, recovery_);
            EXPECT_EQ(flushes_of_interest(log), c.first_start);
            if (c.failing_flush < 0) {
                EXPECT_EQ(messages, std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(record));
            } else {
                EXPECT_TRUE(failing->fired());
                EXPECT_EQ(messages, std::vector<std::string>{review});
                EXPECT_TRUE(fs::exists(record));
            }
        }
        EXPECT_EQ(file_text(final_path()), saved);
        if (c.failing_flush >= 0) {
            SaveStore next_start;
            yelt::test::FlushLog log;
            EXPECT_EQ(recover_original_saves(next_start, recovery_), std::vector<std::string>{});
            EXPECT_EQ(flushes_of_interest(log), c.next_start);
            EXPECT_FALSE(fs::exists(record));
        }
        EXPECT_EQ(names_in(documents_), std::vector<std::string>{"report.pdf"});
        EXPECT_EQ(file_text(final_path()), saved);
        EXPECT_TRUE(fs::is_empty(recovery_));
    }
}

// Clean-up removes as the start-up scan does: the staging file, its folder flushed, and only then
// the record, its folder flushed; when the staging file's folder cannot be flushed, the record
// stays to explain a staging file that a power loss could bring back. The same clean-up serves
// an abort, a failed chunk and a failed finish.
TEST_F(SaveAgainstSystemFaults, ACleanUpFlushesTheStagingFoldersRemovalBeforeTheRecordGoes) {
    enum class End { abort, failed_chunk, failed_finish };
    const auto folder = identity_of(documents_);
    const auto recovery = identity_of(recovery_);
    const auto bytes = pattern_bytes(5000);
    for (const End end : {End::abort, End::failed_chunk, End::failed_finish}) {
        for (const bool flush_fails : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(end)) + (flush_fails ? " failing" : ""));
            store_ = SaveStore{};
            store_.recovery_directory = recovery_;
            const std::string id = stage(bytes);
            ASSERT_TRUE(
                append_save_chunk(store_, "main", id, std::span(bytes).first(1000)).has_value());
            const fs::path staging = staging_path(id);
            const fs::path record = staged(id)->record_path;
            const std::string incomplete =
                std::string(cleanup_incomplete_prefix) + record.native() + ".";
            std::optional<std::string> message;
            std::vector<yelt::test::FlushedIdentity> flushed;
            {
                yelt::test::FlushLog log;
                std::optional<yelt::test::FailingFileCalls> failing;
                if (flush_fails) {
                    failing.emplace(documents_, yelt::test::FileCall::flush, EIO);
                }
                if (end == End::abort) {
                    message = abandon_save_session(store_, "main", id);
                } else if (end == End::failed_chunk) {
                    auto written =
                        append_save_chunk(store_, "main", id, std::vector<std::uint8_t>{});
                    ASSERT_FALSE(written.has_value());
                    if (written.error() != chunk_length_invalid) {
                        message = written.error().substr(chunk_length_invalid.size() + 1);
                    }
                } else {
                    auto finished = finish_save_session(store_, "main", id);
                    ASSERT_FALSE(finished.has_value());
                    if (finished.error() != integrity_mismatch) {
                        message = finished.error().substr(integrity_mismatch.size() + 1);
                    }
                }
                flushed = log.flushed_identities();
            }
            EXPECT_FALSE(fs::exists(staging));
            const auto staging_flush = std::find(flushed.begin(), flushed.end(), folder);
            ASSERT_NE(staging_flush, flushed.end());
            if (flush_fails) {
                EXPECT_EQ(message, incomplete);
                EXPECT_TRUE(fs::exists(record));
                // A finish keeps its whole text, the others the clean-up's message.
                ASSERT_EQ(store_.pending_messages.size(), 1U);
                EXPECT_TRUE(store_.pending_messages[0].ends_with(incomplete));
                fs::remove(record);
            } else {
                EXPECT_EQ(message, std::nullopt);
                EXPECT_FALSE(fs::exists(record));
                EXPECT_NE(std::find(staging_flush, flushed.end(), recovery), flushed.end());
                EXPECT_TRUE(store_.pending_messages.empty());
            }
        }
    }
}

TEST_F(SaveAgainstSystemFaults, TheRecoveryDirectoryStaysPrivateOnAnyFileSystem) {
    SaveStore store;
    const fs::path cache = dir_.path() / "stick-cache";
    fs::create_directory(cache);
    yelt::test::PretendedFileSystem stick(cache, MSDOS_SUPER_MAGIC, EPERM);
    EXPECT_EQ(recover_original_saves(store, cache / "original-save-recovery-v1"),
              std::unexpected(std::string("Original recovery directory could not be created "
                                          "privately.")));
    EXPECT_FALSE(store.recovery_directory.has_value());
}

// A leftover of an ended run on such a file system shows the mount's mode, not 0600; its identity
// still proves it, so the start-up scan settles it.
TEST_F(SaveAgainstSystemFaults, TheStartUpScanSettlesALeftoverOnAFileSystemWithoutPermissions) {
    const auto bytes = pattern_bytes(64);
    std::string id = staged_and_written(bytes);
    StagedSave* save = staged(id);
    const fs::path staging = staging_path(id);
    const fs::path record = save->record_path;
    // What a killed writer leaves: the files stay, the writer's id is gone.
    pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    RecoveryRecord rewritten = save->record;
    rewritten.writer_pid = static_cast<std::uint32_t>(ended);
    save->cleaned_up = true;  // the files are the leftover's now
    store_.sessions.clear();
    fs::remove(record);
    { std::ofstream(record) << *encode_recovery_record(rewritten); }
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    yelt::test::PretendedFileSystem stick(documents_, MSDOS_SUPER_MAGIC, EPERM);
    SaveStore next_run;
    EXPECT_EQ(recover_original_saves(next_run, recovery_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(SaveAgainstSystemFaults, AFailingRandomSourceIsAnsweredWithTheStepsText) {
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_EQ(reserve_save_session(store_, "main"),
                  std::unexpected(std::string("Original saving is unavailable.")));
        EXPECT_EQ(reserve_save_session(store_, "main", ExportSaves::unavailable),
                  std::unexpected(std::string("Export saving is unavailable.")));
        EXPECT_TRUE(store_.sessions.empty());
    }
    std::string id = reserve();
    const auto bytes = pattern_bytes(16);
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_EQ(prepare_original_save(store_, "main", id, documents_ / "report.pdf",
                                        digest_of(bytes), bytes.size()),
                  std::unexpected(std::string(could_not_stage)));
    }
    EXPECT_TRUE(store_.sessions.empty());
    EXPECT_TRUE(fs::is_empty(documents_));
    EXPECT_TRUE(fs::is_empty(recovery_));
    // The source works again: so does the next save.
    staged_and_written(bytes);
}

// A begin killed while it writes the recovery record, just before the record's bytes go out or
// just before the record gets its name: no record is left under a record's name, the next start
// clears what is left (the staging file too, where the record was whole) without a message, and
// saves work.
TEST_F(SaveAgainstSystemFaults, ABeginKilledWhileItWritesTheRecordBlocksNoSave) {
    struct Case {
        const char* name;
        bool before_naming;       // else before the record's write
        bool staging_file_stays;  // a record cut before its bytes cannot name its staging file
    };
    for (const Case c : {Case{"before the record's bytes", false, true},
                         Case{"before the record's name", true, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents_);
        fs::create_directory(documents_);
        const auto bytes = pattern_bytes(1000);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            auto id = reserve_save_session(store_, "main");
            if (!id) {
                ::_exit(1);
            }
            std::optional<yelt::test::BeforeNextWrite> cut_write;
            std::optional<yelt::test::BeforeNextNaming> cut_naming;
            if (c.before_naming) {
                cut_naming.emplace([] { ::raise(SIGKILL); });
            } else {
                cut_write.emplace(recovery_, [] { ::raise(SIGKILL); });
            }
            (void)prepare_original_save(store_, "main", *id, final_path(), digest_of(bytes),
                                        bytes.size());
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (const auto& name : names_in(recovery_)) {
            EXPECT_FALSE(is_recovery_record_name(name)) << name;
        }
        EXPECT_EQ(names_in(recovery_).size(), 1U);

        SaveStore next_run;
        EXPECT_EQ(recover_original_saves(next_run, recovery_), std::vector<std::string>{});
        EXPECT_TRUE(next_run.pending_messages.empty());
        EXPECT_TRUE(fs::is_empty(recovery_));
        EXPECT_EQ(names_in(documents_).size(), c.staging_file_stays ? 1U : 0U);
        for (const auto& name : names_in(documents_)) {
            EXPECT_EQ(fs::file_size(documents_ / name), 0U) << name;
        }

        store_ = std::move(next_run);
        std::string id = staged_and_written(bytes);
        EXPECT_EQ(finish(id), final_path().native());
        fs::remove(final_path());
    }
}

// The cache folder is the program's own: a home folder named like a Windows device, or one on a
// network or FUSE file system, still lets the start-up scan prepare the recovery directory and
// original saves go on; a destination there still meets the destination's rules.
TEST_F(SaveAgainstSystemFaults, TheCacheFolderIsCheckedAsTheProgramsOwnFolder) {
    struct Case {
        const char* home;
        long file_system;  // 0: the test folder's own
        std::string_view destination_text;
    };
    const Case cases[] = {
        {"con", 0, messages::invalid_directory},
        {"aux", 0, messages::invalid_directory},
        {"com1", 0, messages::invalid_directory},
        {"nfs-home", NFS_SUPER_MAGIC, messages::not_mounted_local},
        {"fuse-home", FUSE_SUPER_MAGIC, messages::not_mounted_local},
    };
    const auto bytes = pattern_bytes(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        const fs::path home = dir_.path() / c.home;
        fs::create_directories(home / "Documents");
        std::optional<yelt::test::PretendedFileSystem> network;
        if (c.file_system != 0) {
            network.emplace(home, c.file_system, 0);
        }
        const fs::path cache = home / ".cache" / "io.yelt.desktop";
        SaveStore store;
        EXPECT_EQ(recover_original_saves(store, cache / "original-save-recovery-v1"),
                  std::vector<std::string>{});
        EXPECT_TRUE(store.pending_messages.empty());
        ASSERT_TRUE(store.recovery_directory.has_value());

        store_ = std::move(store);
        std::string id = staged_and_written(bytes);
        EXPECT_EQ(finish(id), final_path().native());
        EXPECT_EQ(file_text(final_path()), std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(fs::is_empty(cache / "original-save-recovery-v1"));
        fs::remove(final_path());

        auto reserved = reserve_save_session(store_, "main");
        ASSERT_TRUE(reserved.has_value());
        EXPECT_EQ(prepare_original_save(store_, "main", *reserved, home / "Documents" / "a.pdf",
                                        digest_of(bytes), bytes.size()),
                  std::unexpected(std::string(c.destination_text)));
    }
}

// A leftover of an ended run whose file system comes back under another device number (a disk
// plugged in again, the image on another loop device): the record's identities are the file
// system's own, so the start-up scan still proves and settles it. A record that the releases
// before wrote with the device number settles while the number is the same; once it changed,
// nothing proves it and it is kept for review.
TEST_F(SaveAgainstSystemFaults, ARecordSettlesWhenOnlyTheDeviceNumberChanged) {
    struct Case {
        const char* name;
        bool device_numbered_record;
        bool renumbered;
        bool settles;
    };
    const Case cases[] = {
        {"renumbered", false, true, true},
        {"earlier release's record", true, false, true},
        {"earlier release's record, renumbered", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_ = SaveStore{};
        store_.recovery_directory = recovery_;
        std::string id = staged_and_written(pattern_bytes(64));
        StagedSave* save = staged(id);
        const fs::path staging = staging_path(id);
        const fs::path record = save->record_path;
        pid_t ended = ::fork();
        if (ended == 0) {
            ::_exit(0);
        }
        ::waitpid(ended, nullptr, 0);
        RecoveryRecord rewritten = save->record;
        rewritten.writer_pid = static_cast<std::uint32_t>(ended);
        if (c.device_numbered_record) {
            struct stat parent {};
            struct stat file {};
            ASSERT_EQ(::stat(documents_.c_str(), &parent), 0);
            ASSERT_EQ(::stat(staging.c_str(), &file), 0);
            rewritten.parent_identity = platform::device_identity_of(parent);
            rewritten.file_identity = platform::device_identity_of(file);
        }
        save->cleaned_up = true;  // the files are the leftover's now
        store_.sessions.clear();
        fs::remove(record);
        { std::ofstream(record) << *encode_recovery_record(rewritten); }
        fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);

        std::optional<yelt::test::RenumberedDevice> renumbered;
        if (c.renumbered) {
            renumbered.emplace(documents_);
        }
        SaveStore next_run;
        const auto messages = recover_original_saves(next_run, recovery_);
        ASSERT_TRUE(messages.has_value()) << messages.error();
        EXPECT_EQ(messages->empty(), c.settles);
        EXPECT_EQ(fs::exists(staging), !c.settles);
        EXPECT_EQ(fs::exists(record), !c.settles);
        fs::remove(staging);
        fs::remove(record);
    }
}

}  // namespace
}  // namespace yelt::original_save::test
