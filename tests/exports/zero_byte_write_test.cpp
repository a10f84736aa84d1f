// Exports to a disk that stops taking data without reporting an error (writes that return 0,
// planted under libc): both commands answer with an I/O error at once instead of trying for
// ever, and both delete their partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exports/export_file.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;

const std::string io_error = "Input/output error (os error 5)";

TEST(ExportZeroByteWrite, BothExportsAnswerAnIoError) {
    test_support::PrivateHome home;
    const window::PathResolver paths("io.yelt.desktop");
    auto downloads = paths.download_dir();
    ASSERT_TRUE(downloads.has_value()) << downloads.error();
    const fs::path folder = *downloads / "Yelt exports";
    fs::create_directories(folder);
    {
        yelt::test::ZeroByteWrites stalled(folder, 3);
        EXPECT_EQ(
            write_text_export(paths, "notes.txt", "some text", std::chrono::system_clock::now()),
            std::unexpected(io_error));
    }
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    {
        yelt::test::ZeroByteWrites stalled(folder, 3);
        EXPECT_EQ(write_binary_export(paths, "scan.bin", std::vector<std::uint8_t>{1, 2, 3}),
                  std::unexpected(io_error));
    }
    EXPECT_FALSE(fs::exists(folder / "scan.bin"));
    auto written = write_binary_export(paths, "scan.bin", std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(fs::file_size(*written), 3U);
}

}  // namespace
}  // namespace yelt::exports
