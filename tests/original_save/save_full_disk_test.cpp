// An original save on a disk that fills up, runs out of quota, fails or turns read-only: at each
// write and flush the save fails with its own text, leaves no partial file under a final name
// and nothing in the recovery directory, and once the condition is gone the next save of the same
// run works. Only where Documents cannot be flushed once the staging name has gone does the
// record stay, for the next start to settle. Real conditions on a small tmpfs where the test runs
// as root; every error at every step through the system-call fault layer.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "original_save/records/recovery_record.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "save_flow_fixture.hpp"
#include "support/scoped_mounts.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::original_save::test {
namespace {

using yelt::test::FileCall;
using yelt::test_support::SmallTmpfs;

class SaveOnAFailingDisk : public SaveFlowTest {
  protected:
    // One whole save of `bytes` as Documents/<name>: begin, chunks of 64 KiB, finish. Gives the
    // saved path or the first failure's text; a session is never left behind.
    std::expected<std::string, std::string> save(const std::vector<std::uint8_t>& bytes,
                                                 const std::string& name) {
        auto id = reserve_save_session(store_, "main");
        if (!id) {
            return std::unexpected(id.error());
        }
        auto staged = prepare_original_save(store_, "main", *id, documents_ / name,
                                            digest_of(bytes), bytes.size());
        if (!staged) {
            return std::unexpected(staged.error());
        }
        for (std::size_t at = 0; at < bytes.size(); at += 65'536) {
            std::vector<std::uint8_t> chunk(bytes.begin() + at,
                                            bytes.begin() + std::min(bytes.size(), at + 65'536));
            if (auto written = append_save_chunk(store_, "main", *id, chunk); !written) {
                return std::unexpected(written.error());
            }
        }
        return finish_save_session(store_, "main", *id);
    }

    // After a failed save: the store holds nothing and blocks nothing, the recovery directory is
    // empty, and Documents holds only `left` (the names that were there, and a complete file).
    void expect_nothing_left(const std::vector<std::string>& left) {
        EXPECT_TRUE(store_.sessions.empty());
        EXPECT_TRUE(store_.pending_messages.empty());
        EXPECT_TRUE(fs::is_empty(recovery_));
        EXPECT_EQ(names_in(documents_), left);
    }

    // After a clean-up that could not flush Documents: the record stays, its message keeps
    // saves from beginning in this run, and Documents holds only `left`. The next start (its
    // writer has ended by then) settles the record; a new run's store then saves again.
    void expect_the_next_start_settles_the_record(const std::vector<std::string>& left) {
        EXPECT_EQ(names_in(documents_), left);
        ASSERT_EQ(store_.pending_messages.size(), 1U);
        EXPECT_FALSE(reserve_save_session(store_, "main").has_value());
        const auto records = names_in(recovery_);
        ASSERT_EQ(records.size(), 1U);
        platform::UniqueFd directory(::open(recovery_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::UniqueFd record(
            ::open((recovery_ / records[0]).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        auto decoded = decode_recovery_record(file_text(recovery_ / records[0]));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(recover_recorded_save(*decoded, directory.get(), record.get(), records[0],
                                          build_private_security())
                        .has_value());
        EXPECT_TRUE(fs::is_empty(recovery_));
        store_ = SaveStore{};
        store_.recovery_directory = recovery_;
    }

    // A save after the condition has gone works in the same run.
    void expect_a_save_works(const std::string& name) {
        const auto bytes = pattern_bytes(100'003);
        EXPECT_EQ(save(bytes, name), (documents_ / name).native());
        EXPECT_TRUE(file_text(documents_ / name) == std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(fs::is_empty(recovery_));
    }
};

const char* error_name(int error) {
    switch (error) {
        case ENOSPC:
            return "ENOSPC";
        case EDQUOT:
            return "EDQUOT";
        case EIO:
            return "EIO";
        default:
            return "EROFS";
    }
}

TEST_F(SaveOnAFailingDisk, EveryWriteAndFlushFailsTheSaveCleanly) {
    struct Step {
        const char* name;
        bool in_recovery;  // the recovery directory's call, else Documents'
        FileCall call;
        int skip;  // calls of that kind there that pass first
        std::string_view text;
        bool saved;  // the verified file has its final name all the same
        // Documents cannot be flushed after the staging name went, so the record stays until
        // the next start: the text is followed by the clean-up's message.
        bool retained;
    };
    const Step steps[] = {
        {"creating the staging file", false, FileCall::create, 0, could_not_stage, false, false},
        {"creating the record", true, FileCall::create, 0, messages::record_not_created, false,
         false},
        {"writing the record", true, FileCall::write, 0, messages::record_not_persisted, false,
         false},
        {"flushing the record", true, FileCall::flush, 0, messages::record_not_persisted, false,
         false},
        {"flushing the recovery directory", true, FileCall::flush, 1,
         messages::record_not_persisted, false, false},
        {"writing a later chunk", false, FileCall::write, 1, could_not_write, false, false},
        {"flushing the staging file", false, FileCall::flush, 0, could_not_finish_writing, false,
         true},
        {"giving the final name", false, FileCall::link, 0, could_not_move_into_place, false,
         false},
        {"flushing the saved file", false, FileCall::flush, 1, durability_unconfirmed, true, true},
        {"flushing the final name's directory", false, FileCall::flush, 2, durability_unconfirmed,
         true, true},
    };
    const auto bytes = pattern_bytes(200'000);
    int round = 0;
    for (const Step& step : steps) {
        for (int error : {ENOSPC, EDQUOT, EIO, EROFS}) {
            SCOPED_TRACE(std::string(step.name) + " " + error_name(error));
            fs::remove_all(documents_);
            fs::create_directory(documents_);
            const std::string name = "report-" + std::to_string(++round) + ".pdf";
            {
                yelt::test::FailingFileCalls failing(step.in_recovery ? recovery_ : documents_,
                                                     step.call, error, step.skip);
                const auto saved = save(bytes, name);
                if (step.retained) {
                    ASSERT_FALSE(saved.has_value());
                    EXPECT_TRUE(saved.error().starts_with(std::string(step.text) + " " +
                                                          std::string(cleanup_incomplete_prefix)))
                        << saved.error();
                    // The step's own flush, the clean-up's and its silent retry when the session
                    // goes.
                    EXPECT_EQ(failing.failed(), 3);
                } else {
                    EXPECT_EQ(saved, std::unexpected(std::string(step.text)));
                    EXPECT_EQ(failing.failed(), 1);
                }
            }
            if (step.retained) {
                expect_the_next_start_settles_the_record(step.saved ? std::vector{name}
                                                                    : std::vector<std::string>{});
            }
            if (step.saved) {
                EXPECT_TRUE(file_text(documents_ / name) ==
                            std::string(bytes.begin(), bytes.end()));
                expect_nothing_left({name});
            } else {
                expect_nothing_left({});
            }
            expect_a_save_works("after-" + name);
        }
    }
}

// A record that cannot be written whole is removed again, and so is the empty staging file;
// whatever cannot be removed is named in the text, so the member knows where it lies: the pending
// record (it is not whole, so it never got its name), the staging file, or both.
TEST_F(SaveOnAFailingDisk, WhatAFailedRecordCannotRemoveIsNamed) {
    struct Case {
        const char* name;
        fs::path refusing;  // removals there fail
        bool record_left;
        bool staging_left;
    };
    const Case cases[] = {
        {"the pending record stays", recovery_, true, false},
        {"the staging file stays", documents_, false, true},
        {"both stay", dir_.path(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents_);
        fs::create_directory(documents_);
        std::expected<std::string, std::string> saved;
        {
            yelt::test::ZeroByteWrites record_write_fails(recovery_, 1);
            yelt::test::FailingFileCalls removal_fails(c.refusing, FileCall::remove, EROFS);
            saved = save(pattern_bytes(1000), "report.pdf");
            EXPECT_TRUE(removal_fails.fired());
        }
        const auto records = names_in(recovery_);
        const auto staged = names_in(documents_);
        ASSERT_EQ(records.size(), c.record_left ? 1U : 0U);
        ASSERT_EQ(staged.size(), c.staging_left ? 1U : 0U);
        std::string text = c.record_left ? std::string(messages::record_retained_at) +
                                               (recovery_ / records[0]).native() + "."
                                         : std::string(messages::record_not_persisted);
        if (c.staging_left) {
            text +=
                " " + std::string(empty_staging_needs_recovery) + (documents_ / staged[0]).native();
            EXPECT_EQ(fs::file_size(documents_ / staged[0]), 0U);
        }
        EXPECT_EQ(saved, std::unexpected(text));
        EXPECT_TRUE(store_.sessions.empty());
        for (const auto& left : records) {
            fs::remove(recovery_ / left);
        }
    }
}

// The real thing, where the test may mount: Documents or the cache folder on a tmpfs of 1 MiB.
class SaveOnARealSmallDisk : public SaveOnAFailingDisk {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        SaveOnAFailingDisk::SetUp();
    }

    // Mounts a 1 MiB tmpfs on `where` (which must not exist yet), or skips the test.
    SmallTmpfs& mount_on(const fs::path& where) {
        disk_.emplace(where, 1U << 20);
        return *disk_;
    }

    std::optional<SmallTmpfs> disk_;
};

TEST_F(SaveOnARealSmallDisk, AFullOrReadOnlyDestinationFailsTheSaveUntilItRecovers) {
    struct Case {
        const char* name;
        std::string_view text;
        bool read_only;  // else full to the last byte
    };
    const Case cases[] = {
        {"full to the last byte", could_not_write, false},
        {"read-only", could_not_stage, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        documents_ = dir_.path() / ("Documents-" + std::to_string(++round));
        SmallTmpfs& disk = mount_on(documents_);
        ASSERT_TRUE(disk.mounted()) << disk.failure();
        ASSERT_TRUE(c.read_only ? disk.set_read_only(true) : disk.fill());
        const std::vector<std::string> before = names_in(documents_);
        EXPECT_EQ(save(pattern_bytes(300'000), "report.pdf"), std::unexpected(std::string(c.text)));
        expect_nothing_left(before);

        if (c.read_only) {
            ASSERT_TRUE(disk.set_read_only(false));
        } else {
            disk.empty();
        }
        expect_a_save_works("report.pdf");
    }
}

TEST_F(SaveOnARealSmallDisk, AFullCacheFolderFailsTheRecordUntilSpaceIsFreed) {
    const fs::path cache = dir_.path() / "cache";
    SmallTmpfs& disk = mount_on(cache);
    ASSERT_TRUE(disk.mounted()) << disk.failure();
    recovery_ = cache / "original-save-recovery-v1";
    ASSERT_EQ(recover_original_saves(store_, recovery_), std::vector<std::string>{});
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(save(pattern_bytes(4096), "report.pdf"),
              std::unexpected(std::string(messages::record_not_persisted)));
    expect_nothing_left({});
    disk.empty();
    expect_a_save_works("report.pdf");
}

// At start the cache folder was read-only (a file system that turned read-only after an I/O
// error): every begin tries again, and once the folder is writable, saves work in the same run.
// (A full tmpfs still takes a new directory, so the full case is the fault layer's.)
TEST_F(SaveOnARealSmallDisk, ARecoveryDirectoryThatCouldNotBeMadeAtStartIsMadeLater) {
    const fs::path cache = dir_.path() / "cache";
    SmallTmpfs& disk = mount_on(cache);
    ASSERT_TRUE(disk.mounted()) << disk.failure();
    ASSERT_TRUE(disk.set_read_only(true));
    recovery_ = cache / "original-save-recovery-v1";
    store_ = SaveStore{};
    const std::string text(recovery_directory_not_private_created);
    EXPECT_EQ(recover_original_saves(store_, recovery_), std::unexpected(text));
    scan_again_after_failure(store_);
    EXPECT_EQ(reserve_save_session(store_, "main"), std::unexpected(text));

    ASSERT_TRUE(disk.set_read_only(false));
    scan_again_after_failure(store_);
    EXPECT_EQ(store_.recovery_directory, recovery_);
    expect_a_save_works("report.pdf");
}

// The same at start through the fault layer, for each error the cache folder's disk may give.
TEST_F(SaveOnAFailingDisk, ARecoveryDirectoryThatCouldNotBeMadeAtStartIsMadeLater) {
    int round = 0;
    for (int error : {ENOSPC, EDQUOT, EIO, EROFS}) {
        SCOPED_TRACE(error_name(error));
        const fs::path cache = dir_.path() / ("cache-" + std::to_string(++round));
        fs::create_directory(cache);
        recovery_ = cache / "original-save-recovery-v1";
        store_ = SaveStore{};
        const std::string text(recovery_directory_not_private_created);
        {
            yelt::test::FailingFileCalls failing(cache, FileCall::create, error);
            EXPECT_EQ(recover_original_saves(store_, recovery_), std::unexpected(text));
            scan_again_after_failure(store_);
            EXPECT_EQ(reserve_save_session(store_, "main"), std::unexpected(text));
        }
        scan_again_after_failure(store_);
        EXPECT_EQ(store_.recovery_directory, recovery_);
        expect_a_save_works("report-" + std::to_string(round) + ".pdf");
    }
}

}  // namespace
}  // namespace yelt::original_save::test
