// The updater's package file on a disk that stops taking data without reporting an error
// (writes that return 0, planted under libc): writing it fails at once with EIO instead of
// trying for ever.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"
#include "support/system_call_faults.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater_download.hpp"

namespace yelt::updater {
namespace {

TEST(UpdaterZeroByteWrite, FailsWithAnIoError) {
    test_support::TempDir dir;
    const auto path = dir.path() / "update-download-v1.pending";
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    {
        yelt::test::ZeroByteWrites stalled(dir.path(), 3);
        errno = 0;
        EXPECT_FALSE(write_all(fd.get(), "package bytes"));
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_TRUE(write_all(fd.get(), "package bytes"));
    EXPECT_EQ(std::filesystem::file_size(path), 13U);
}

}  // namespace
}  // namespace yelt::updater
