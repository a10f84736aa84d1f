// Exports onto file systems that lack what the usual way needs (planted under libc): no unnamed
// temporary files, renames that cannot refuse to replace, no hard links, and all of these at
// once. Every combination still makes a new file with every byte, never replaces a name a
// member has (a dangling link included), and leaves no temporary and no partial file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "export_folder_fixture.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;
using test_fixture::names_in;
using test_fixture::read_file;
using yelt::test::FileSystemLacks;

using ExportsWithoutFeatures = test_fixture::ExportFolderTest;

TEST_F(ExportsWithoutFeatures, EveryWayMakesANewWholeFileAndReplacesNothing) {
    struct Case {
        const char* name;
        FileSystemLacks lacks;
        // Whether the final name is created and written in place (after the bytes were written
        // once under a temporary name that could not be given the final one).
        bool in_place;
    };
    const std::vector<Case> cases = {
        {"everything there", {}, false},
        {"no unnamed files", {.unnamed_files = true}, false},
        {"no unnamed files, no rename flag",
         {.unnamed_files = true, .rename_noreplace = true},
         false},
        {"no hard links", {.hard_links = true}, false},
        {"neither the rename flag nor hard links",
         {.unnamed_files = true, .rename_noreplace = true, .hard_links = true},
         true},
        {"unnamed files, but neither the rename flag nor hard links",
         {.rename_noreplace = true, .hard_links = true},
         true},
    };
    using std::chrono::milliseconds;
    const auto at = std::chrono::system_clock::time_point(milliseconds(1700000000123));
    const fs::path elsewhere = home.home() / "elsewhere.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        yelt::test::MissingFeatures missing(folder, c.lacks);

        EXPECT_EQ(text("report.txt", "first"), "report.txt");
        EXPECT_EQ(text("report.txt", "second", at), "report-1700000000123.txt");
        EXPECT_EQ(read_file(folder / "report.txt"), "first");
        EXPECT_EQ(read_file(folder / "report-1700000000123.txt"), "second");
        const std::vector<std::uint8_t> bytes(300'000, 0xA5);
        EXPECT_EQ(binary("scan.bin", bytes), "scan.bin");
        EXPECT_EQ(read_file(folder / "scan.bin"), std::string(bytes.begin(), bytes.end()));

        // Dangling links a member has: under the name asked for, and under the collision name
        // that comes next. Neither is replaced nor written through.
        fs::create_symlink(elsewhere, folder / "dangling.txt");
        EXPECT_EQ(text("dangling.txt", "x"), "error: " + os_error_text(EEXIST));
        fs::create_symlink(elsewhere, folder / "report-1700000000124.txt");
        EXPECT_EQ(text("report.txt", "third", at), "report-1700000000125.txt");
        for (const auto* link : {"dangling.txt", "report-1700000000124.txt"}) {
            EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
            EXPECT_EQ(fs::read_symlink(folder / link), elsewhere) << link;
        }
        EXPECT_FALSE(fs::exists(elsewhere));

        // A failed write leaves nothing under the name, a partial file neither; written in
        // place, the write that fails is the one under the final name.
        const int writes_before_final = c.in_place ? 1 : 0;
        {
            yelt::test::FailingFileCalls failing(folder, yelt::test::FileCall::write, EIO,
                                                 writes_before_final);
            EXPECT_EQ(text("big.txt", std::string(100'000, 'b')), "error: " + os_error_text(EIO));
        }
        {
            yelt::test::FailingFileCalls failing(folder, yelt::test::FileCall::write, EIO,
                                                 writes_before_final);
            EXPECT_EQ(binary("big.bin", bytes), "error: " + os_error_text(EIO));
        }
        EXPECT_EQ(names_in(folder),
                  (std::vector<std::string>{"dangling.txt", "report-1700000000123.txt",
                                            "report-1700000000124.txt", "report-1700000000125.txt",
                                            "report.txt", "scan.bin"}));
        EXPECT_EQ(text("big.txt", "now it fits"), "big.txt");
    }
}

}  // namespace
}  // namespace yelt::exports
