// Exports onto disks that fail: full, out of quota, failing or read-only at each write and flush.
// Each export answers the system's text, leaves no file behind, and works under the name asked
// for once the condition ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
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

class FailingDiskExports : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(folder); }

    std::string text(const std::string& name, const std::string& content) {
        auto path = write_text_export(paths, name, content, std::chrono::system_clock::now());
        return path ? fs::path(*path).filename().string() : "error: " + path.error();
    }
    std::string binary(const std::string& name, std::size_t size) {
        auto path = write_binary_export(paths, name, std::vector<std::uint8_t>(size, 0x5A));
        return path ? fs::path(*path).filename().string() : "error: " + path.error();
    }
    std::size_t files() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    test_support::PrivateHome home;
    const window::PathResolver paths{"io.yelt.desktop"};
    const fs::path folder = home.home() / "Downloads" / "Yelt exports";
};

TEST_F(FailingDiskExports, EachFailedWriteOrFlushLeavesNoFile) {
    const std::string content(600'000, 't');
    for (const int error : {ENOSPC, EDQUOT, EIO, EROFS}) {
        for (const auto call : {yelt::test::FileCall::write, yelt::test::FileCall::flush}) {
            const std::string where = os_error_text(error);
            const std::string failed = "error: " + os_error_text(error);
            {
                yelt::test::FailingFileCalls failing(folder, call, error);
                EXPECT_EQ(text("big-report.txt", content), failed) << where;
                EXPECT_EQ(binary("scan.bin", 600'000), failed) << where;
                EXPECT_TRUE(failing.fired());
            }
            EXPECT_EQ(files(), 0U) << where;
            EXPECT_EQ(text("big-report.txt", content), "big-report.txt") << where;
            EXPECT_EQ(binary("scan.bin", 600'000), "scan.bin") << where;
            EXPECT_EQ(fs::file_size(folder / "big-report.txt"), content.size()) << where;
            fs::remove(folder / "big-report.txt");
            fs::remove(folder / "scan.bin");
        }
    }
}

TEST_F(FailingDiskExports, AFullOrReadOnlyDiskTakesNoExport) {
    if (!test_support::running_as_root()) {
        GTEST_SKIP() << "mounts need root";
    }
    const std::string content(600'000, 't');
    {
        test_support::SmallTmpfs disk(folder, 2 * 1024 * 1024);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.failure();
        }
        for (const std::size_t spare : {std::size_t{0}, std::size_t{200 * 1024}}) {
            ASSERT_TRUE(disk.fill(spare));
            const std::string full = "error: " + os_error_text(ENOSPC);
            EXPECT_EQ(text("big-report.txt", content), full) << spare;
            EXPECT_EQ(binary("scan.bin", 600'000), full) << spare;
            EXPECT_EQ(files(), 1U) << spare;  // the filler alone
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
    EXPECT_EQ(files(), 0U);
    EXPECT_EQ(text("notes.txt", "x"), "notes.txt");
}

}  // namespace
}  // namespace yelt::exports
