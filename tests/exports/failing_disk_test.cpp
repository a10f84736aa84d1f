// Exports onto disks that fail: full, out of quota, failing or read-only at each write and flush,
// and exports killed while they write. Each export answers the system's text, leaves no file
// behind, and works under the name asked for once the condition ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "exports/export_file.hpp"
#include "support/private_home.hpp"
#include "support/scoped_mounts.hpp"
#include "support/system_call_faults.hpp"
#include "support/unprivileged_child.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;

// Shared ground for the tests: text() and binary() call the export functions directly, without a
// shell, and turn the result into one string that a test can compare.
class FailingDiskExports : public ::testing::Test {
  protected:
    // files() walks the folder and would throw if it didn't exist, and the faults and mounts below
    // are set up on it before any export runs.
    void SetUp() override { fs::create_directories(folder); }

    // Gives the bare file name on success, so comparing it with the name asked for also catches an
    // export that went to a collision name.
    std::string text(const std::string& name, const std::string& content) {
        auto path = write_text_export(paths, name, content, std::chrono::system_clock::now());
        return path ? fs::path(*path).filename().string() : "error: " + path.error();
    }
    std::string binary(const std::string& name, std::size_t size) {
        auto path = write_binary_export(paths, name, std::vector<std::uint8_t>(size, 0x5A));
        return path ? fs::path(*path).filename().string() : "error: " + path.error();
    }
    // Counts hidden entries too, so a temporary file left behind is noticed even though its name
    // differs from the export's.
    std::size_t files() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    test_support::PrivateHome home;
    const window::PathResolver paths{"io.yelt.desktop"};
    // Members are initialized in the order they are declared, so home has to stay above this one,
    // which reads it.
    const fs::path folder = home.home() / "Downloads" / "Yelt exports";
};

TEST_F(FailingDiskExports, EachFailedWriteOrFlushLeavesNoFile) {
    const std::string content(600'000, 't');
    struct Failing {
        yelt::test::FileCall call;
        int skip;  // 1 with flush: the file's flush passes, the folder's fails
    };
    // Four errors with three failing places each make twelve rounds, and each round has to leave
    // the folder empty for the next.
    for (const int error : {ENOSPC, EDQUOT, EIO, EROFS}) {
        for (const auto [call, skip] :
             {Failing{yelt::test::FileCall::write, 0}, Failing{yelt::test::FileCall::flush, 0},
              Failing{yelt::test::FileCall::flush, 1}}) {
            const std::string where = os_error_text(error) + " skip " + std::to_string(skip);
            const std::string failed = "error: " + os_error_text(error);
            {
                yelt::test::FailingFileCalls failing(folder, call, error, skip);
                EXPECT_EQ(text("big-report.txt", content), failed) << where;
                EXPECT_EQ(binary("scan.bin", 600'000), failed) << where;
                // Without this a fault that never struck would go unnoticed if the exports failed
                // for another reason.
                EXPECT_TRUE(failing.fired());
            }
            // With the folder's flush failing, the file already has its name by then, so this
            // count also shows that a named file is taken back.
            EXPECT_EQ(files(), 0U) << where;
            // The fault is gone with the scope above. Getting the plain name, not a collision
            // name, proves that the failed export left it free.
            EXPECT_EQ(text("big-report.txt", content), "big-report.txt") << where;
            EXPECT_EQ(binary("scan.bin", 600'000), "scan.bin") << where;
            EXPECT_EQ(fs::file_size(folder / "big-report.txt"), content.size()) << where;
            fs::remove(folder / "big-report.txt");
            fs::remove(folder / "scan.bin");
        }
    }
}

// The program is killed just before it writes the export's bytes: the name asked for holds
// nothing (not an empty or partial file), and the next export gets that name, with every byte,
// and clears what the killed one left.
TEST_F(FailingDiskExports, AnExportKilledWhileWritingLeavesNothingUnderItsName) {
    const std::string content(200'000, 'k');
    struct Export {
        std::string name;
        std::function<std::string()> run;
    };
    // The lambdas hold content by reference and use the fixture, so they must not outlive this
    // test. The same one runs first in the child and then in the parent.
    const std::vector<Export> exports = {
        {"report.txt",
         [&] {
             return text("report.txt", content);
         }},
        {"scan.bin",
         [&] {
             return binary("scan.bin", 200'000);
         }},
    };
    for (const auto& each : exports) {
        // The kill has to strike a process of its own, since SIGKILL can't be caught and would end
        // the test program.
        const pid_t child = ::fork();
        if (child == 0) {
            yelt::test::BeforeNextWrite killed(folder, [] { ::raise(SIGKILL); });
            (void)each.run();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that never reached a write would leave through _exit(0), and this check would
        // fail instead of letting the test pass for nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << each.name;
        // symlink_status doesn't follow links, so even a dangling link under the name would count
        // as something left there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / each.name))) << each.name;

        EXPECT_EQ(each.run(), each.name);
        EXPECT_EQ(fs::file_size(folder / each.name), 200'000U) << each.name;
        // One entry means that the new export is there and that whatever the killed one left has
        // been cleared.
        EXPECT_EQ(files(), 1U) << each.name;
        fs::remove(folder / each.name);
    }
}

// The bytes are on the disk before the export has its name, and the name is before the answer.
TEST_F(FailingDiskExports, TheFileIsFlushedBeforeItsNameAndTheFolderAfterIt) {
    struct stat folder_status {};
    ASSERT_EQ(::stat(folder.c_str(), &folder_status), 0);
    // Device and inode number identify a file whatever its name is, so a flush made before the
    // file had its final name can still be matched to it.
    const yelt::test::FlushedIdentity folder_identity{folder_status.st_dev, folder_status.st_ino};
    for (const bool binary_export : {false, true}) {
        yelt::test::FlushLog log;
        const std::string name = binary_export ? "scan.bin" : "notes.txt";
        ASSERT_EQ(binary_export ? binary(name, 1000) : text(name, "some notes"), name);
        struct stat file_status {};
        ASSERT_EQ(::stat((folder / name).c_str(), &file_status), 0);
        const yelt::test::FlushedIdentity file_identity{file_status.st_dev, file_status.st_ino};
        const auto flushed = log.flushed_identities();
        // Takes the file's first flush and, by searching backwards, the folder's last one.
        const auto file_flush = std::find(flushed.begin(), flushed.end(), file_identity);
        const auto folder_flush = std::find(flushed.rbegin(), flushed.rend(), folder_identity);
        ASSERT_NE(file_flush, flushed.end()) << name;
        ASSERT_NE(folder_flush, flushed.rend()) << name;
        // The right side is the folder's index plus one. For a log of file, folder it compares 0 <
        // 2 and passes; for folder, file it compares 1 < 1 and fails.
        EXPECT_LT(file_flush - flushed.begin(), flushed.rend() - folder_flush) << name;
    }
}

TEST_F(FailingDiskExports, AFullOrReadOnlyDiskTakesNoExport) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "mounts need root";
    }
    const std::string content(600'000, 't');
    {
        // Two mebibytes hold both exports of 600,000 bytes at once when the disk is otherwise
        // empty, so the later successes are possible.
        test_support::SmallTmpfs disk(folder, 2 * 1024 * 1024);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.failure();
        }
        // With nothing spare there is no room from the start; with 204,800 bytes spare part of the
        // 600,000 could fit before space runs out.
        for (const std::size_t spare : {std::size_t{0}, std::size_t{200 * 1024}}) {
            ASSERT_TRUE(disk.fill(spare));
            const std::string full = "error: " + os_error_text(ENOSPC);
            EXPECT_EQ(text("big-report.txt", content), full) << spare;
            EXPECT_EQ(binary("scan.bin", 600'000), full) << spare;
            EXPECT_EQ(files(), 1U) << spare;  // the filler alone
            // The filler has to go before the retries, which need the space it takes.
            disk.empty();
            EXPECT_EQ(text("big-report.txt", content), "big-report.txt") << spare;
            EXPECT_EQ(binary("scan.bin", 600'000), "scan.bin") << spare;
            fs::remove(folder / "big-report.txt");
            fs::remove(folder / "scan.bin");
        }
    }
    {
        test_support::ReadOnlyFolder read_only(folder);
        ASSERT_TRUE(read_only.mounted()) << read_only.failure();
        const std::string refused = "error: " + os_error_text(EROFS);
        EXPECT_EQ(text("notes.txt", "x"), refused);
        EXPECT_EQ(binary("scan.bin", 3), refused);
    }
    // Counted once the read-only mount is gone, in the folder itself, which neither mount may have
    // left anything in.
    EXPECT_EQ(files(), 0U);
    EXPECT_EQ(text("notes.txt", "x"), "notes.txt");
}

}  // namespace
}  // namespace yelt::exports
