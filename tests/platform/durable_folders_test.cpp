// Folders made durable: each new folder's parent is flushed, and a folder that stood (which a run
// killed before its flush may have left with its name in memory only) has its chain of parents
// flushed once per run. The flushes are watched through the fault layer's flush log.
#include "platform/durable_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "support/scoped_mounts.hpp"
#include "support/system_call_faults.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged_child.hpp"

namespace yelt::platform {
namespace {

namespace fs = std::filesystem;
using yelt::test::FlushedIdentity;
using yelt::test::FlushLog;

FlushedIdentity identity_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

// Which of `folders` the log saw flushed, in the order given.
std::vector<bool> flushed(const FlushLog& log, const std::vector<fs::path>& folders) {
    const auto identities = log.flushed_identities();
    std::vector<bool> seen;
    for (const auto& folder : folders) {
        seen.push_back(std::find(identities.begin(), identities.end(), identity_of(folder)) !=
                       identities.end());
    }
    return seen;
}

class DurableFolders : public ::testing::Test {
  protected:
    void SetUp() override { forget_durable_folders(); }
    void TearDown() override { forget_durable_folders(); }

    test_support::TempDir temp_;
    fs::path top_ = temp_.path();
};

TEST_F(DurableFolders, AFolderThatStoodHasItsParentsFlushedOncePerRun) {
    const fs::path folder = top_ / "a" / "b" / "c";
    fs::create_directories(folder);
    const std::vector<fs::path> parents = {top_ / "a" / "b", top_ / "a", top_};
    for (const char* run : {"first", "again", "after forgetting"}) {
        SCOPED_TRACE(run);
        const bool expected = std::string(run) != "again";
        FlushLog log;
        ASSERT_TRUE(make_directories_durably(folder).has_value());
        EXPECT_EQ(flushed(log, parents), std::vector<bool>(parents.size(), expected));
        if (std::string(run) == "again") {
            forget_durable_folders();
        }
    }
}

TEST_F(DurableFolders, NewFoldersHaveTheirParentsFlushedAndTheFolderThatStoodIsMadeDurable) {
    fs::create_directories(top_ / "stood");
    const fs::path made = top_ / "stood" / "x" / "y";
    {
        FlushLog log;
        ASSERT_TRUE(make_directories_durably(made).has_value());
        EXPECT_EQ(flushed(log, {top_ / "stood" / "x", top_ / "stood", top_}),
                  (std::vector<bool>{true, true, true}));
    }
    // The folders it made count as durable: a folder made below them flushes its own parent
    // and no other.
    FlushLog log;
    ASSERT_TRUE(make_directories_durably(made / "z").has_value());
    EXPECT_EQ(flushed(log, {made, top_ / "stood" / "x", top_ / "stood", top_}),
              (std::vector<bool>{true, false, false, false}));
}

// A parent that fails its flush fails the walk, and the walk is not remembered, so the next call
// flushes again; one that can keep nothing of ours (read-only, or no flush for folders) ends it.
TEST_F(DurableFolders, AFlushThatFailsFailsTheWalkUnlessNothingCanBeFlushedThere) {
    const fs::path folder = top_ / "a";
    fs::create_directories(folder);
    struct Case {
        int error;
        bool fails;
    };
    for (const Case c :
         {Case{EIO, true}, Case{ENOSPC, true}, Case{EROFS, false}, Case{EINVAL, false}}) {
        SCOPED_TRACE(c.error);
        forget_durable_folders();
        {
            yelt::test::FailingFileCalls failing(top_, yelt::test::FileCall::flush, c.error);
            const auto made = make_folder_durable(folder);
            EXPECT_TRUE(failing.fired());
            if (c.fails) {
                EXPECT_EQ(made, std::unexpected(os_error_text(c.error)));
            } else {
                EXPECT_TRUE(made.has_value());
            }
        }
        FlushLog log;
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        EXPECT_EQ(flushed(log, {top_}), std::vector<bool>{c.fails});
    }
}

// A folder the walk made durable is passed over only while its path still names the entry its
// parent's flush put on the disk. Each case changes what the path names, or what a path above it
// names: the walk flushes that parent again.
TEST_F(DurableFolders, AFolderThatIsNoLongerTheEntryFlushedHasItsParentFlushedAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& top)> change;
        const char* flushed_again;  // below the case's top folder; "" for the top folder itself
    };
    const auto renamed = [](const fs::path& from, const fs::path& to) {
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
    };
    const Case cases[] = {
        {"renamed away and back",
         [&](const fs::path& top) {
             renamed(top / "p" / "x", top / "p" / "away");
             renamed(top / "p" / "away", top / "p" / "x");
         },
         "p"},
        {"moved into another folder and back",
         [&](const fs::path& top) {
             renamed(top / "p" / "x", top / "x");
             renamed(top / "x", top / "p" / "x");
         },
         "p"},
        {"removed and made again (the old one kept elsewhere)",
         [&](const fs::path& top) {
             renamed(top / "p" / "x", top / "old");
             fs::create_directory(top / "p" / "x");
         },
         "p"},
        {"its parent renamed away and back",
         [&](const fs::path& top) {
             renamed(top / "p", top / "away");
             renamed(top / "away", top / "p");
         },
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path top = top_ / std::to_string(n++);
        const fs::path folder = top / "p" / "x";
        fs::create_directories(folder);
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        {
            FlushLog log;
            ASSERT_TRUE(make_folder_durable(folder).has_value());
            // Only the test's own folders: the temporary folder's parent changes whenever other
            // work makes or removes a file there, and is then rightly flushed again.
            ASSERT_EQ(flushed(log, {top / "p", top, top_}),
                      (std::vector<bool>{false, false, false}))
                << "the walk was not remembered";
        }
        c.change(top);
        FlushLog log;
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        EXPECT_EQ(flushed(log, {top / c.flushed_again}), std::vector<bool>{true});
    }
}

// A folder removed and made again may get its old inode (ext4 hands it out again at once): the
// same file by device and inode under the same path, yet its name in the parent is a new one.
TEST_F(DurableFolders, AFolderRemovedAndMadeAgainWithItsInodeHasItsParentFlushed) {
    const fs::path folder = top_ / "p" / "x";
    fs::create_directories(folder);
    // The walk learns the folder, which is then removed and made again, until it comes back
    // with the inode the walk learnt (ext4 may first hand out another one).
    bool same_inode = false;
    for (int attempt = 0; attempt < 20 && !same_inode; ++attempt) {
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        const FlushedIdentity learnt = identity_of(folder);
        fs::remove(folder);
        fs::create_directory(folder);
        same_inode = identity_of(folder) == learnt;
    }
    if (!same_inode) {
        GTEST_SKIP() << "this file system gives a folder made again a new inode";
    }
    FlushLog log;
    ASSERT_TRUE(make_folder_durable(folder).has_value());
    EXPECT_EQ(flushed(log, {top_ / "p"}), std::vector<bool>{true});
}

// Where changes are stamped with the coarse clock alone, a change within the clock tick of the
// parent's last one leaves its change time as it was. The walk waits out that tick before it
// flushes, so a folder renamed away and back right after the walk answered still shows.
TEST_F(DurableFolders, AChangeRightAfterTheWalkShowsWhereTimesAreCoarse) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "mounting a volume needs root";
    }
    test_support::Ext2Volume volume(top_ / "volume", top_ / "volume.img");
    if (!volume.mounted()) {
        GTEST_SKIP() << volume.failure();
    }
    const fs::path parent = volume.path() / "p";
    fs::create_directories(parent);
    ASSERT_TRUE(make_folder_durable(parent).has_value());
    // Each attempt makes a folder (a change to the parent just before the walk) and renames it
    // away and back as soon as the walk has answered, often within the same tick.
    for (int attempt = 0; attempt < 50; ++attempt) {
        SCOPED_TRACE(attempt);
        const fs::path folder = parent / ("x" + std::to_string(attempt));
        fs::create_directory(folder);
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        ASSERT_EQ(::rename(folder.c_str(), (parent / "away").c_str()), 0);
        ASSERT_EQ(::rename((parent / "away").c_str(), folder.c_str()), 0);
        FlushLog log;
        ASSERT_TRUE(make_folder_durable(folder).has_value());
        EXPECT_EQ(flushed(log, {parent}), std::vector<bool>{true});
    }
}

TEST_F(DurableFolders, AMissingFolderIsAFailure) {
    EXPECT_EQ(make_folder_durable(top_ / "missing"), std::unexpected(os_error_text(ENOENT)));
}

// No run of ours made a folder of another user, so the walk ends there: its parent is not
// flushed (it may not even be readable).
TEST_F(DurableFolders, TheWalkEndsAtAFolderOfAnotherUser) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    const fs::path theirs = top_ / "theirs";
    fs::create_directories(theirs / "mine");
    ASSERT_EQ(::chown(theirs.c_str(), test_support::nobody_uid, test_support::nobody_gid), 0);
    FlushLog log;
    ASSERT_TRUE(make_folder_durable(theirs / "mine").has_value());
    EXPECT_EQ(flushed(log, {theirs, top_}), (std::vector<bool>{true, false}));
}

// A folder this user may pass through but not read cannot be flushed, and holds nothing that a
// run of ours could flush: the walk ends there without failing.
TEST_F(DurableFolders, AParentThatCannotBeReadEndsTheWalk) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "the folders are made for the user nobody";
    }
    const fs::path shut = top_ / "shut";
    fs::create_directories(shut / "mine");
    for (const auto& folder : {shut, shut / "mine"}) {
        ASSERT_EQ(::chown(folder.c_str(), test_support::nobody_uid, test_support::nobody_gid), 0);
    }
    ASSERT_EQ(::chmod(shut.c_str(), 0300), 0);
    ASSERT_EQ(::chmod(top_.c_str(), 0711), 0);
    const auto answer = test_support::run_as_nobody([&] {
        auto made = make_folder_durable(shut / "mine");
        return made ? std::string("made durable") : made.error();
    });
    EXPECT_EQ(answer, "made durable");
}

}  // namespace
}  // namespace yelt::platform
