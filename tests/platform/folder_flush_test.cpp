// The one rule for a folder's flush: which refusals mean the folder cannot be flushed here (the
// step goes on) and which are failures, for a folder named by its path and one held open.
#include "platform/folder_flush.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"
#include "support/system_call_faults.hpp"
#include "support/temp_dir.hpp"

namespace yelt::platform {
namespace {

using yelt::test::FailingFileCalls;
using yelt::test::FileCall;

// What a flush came to, as text.
std::string told(const std::expected<FolderFlush, int>& flush) {
    if (!flush) {
        return std::string("failed: ") + std::strerror(flush.error());
    }
    return *flush == FolderFlush::flushed ? "flushed" : "cannot be flushed";
}

TEST(FolderFlush, OnlyAFolderThatCannotBeReadOrKeepsNoFlushGoesOn) {
    test_support::TempDir temp;
    const auto folder = temp.path() / "folder";
    std::filesystem::create_directory(folder);
    const std::string cannot = "cannot be flushed";
    const auto failed = [](int error) {
        return std::string("failed: ") + std::strerror(error);
    };
    struct Case {
        FileCall call;
        int error;
        FolderNames names;
        std::string expected;
    };
    const Case cases[] = {
        {FileCall::open_folder, EACCES, FolderNames::changed, cannot},
        {FileCall::open_folder, EPERM, FolderNames::changed, cannot},
        {FileCall::open_folder, EMFILE, FolderNames::changed, failed(EMFILE)},
        {FileCall::folder_flush, EINVAL, FolderNames::changed, cannot},
        {FileCall::folder_flush, EOPNOTSUPP, FolderNames::changed, cannot},
        {FileCall::folder_flush, EIO, FolderNames::changed, failed(EIO)},
        {FileCall::folder_flush, EIO, FolderNames::stood, failed(EIO)},
        {FileCall::folder_flush, ENOSPC, FolderNames::changed, failed(ENOSPC)},
        // Changed a moment ago and read-only now: the change may not reach the disk.
        {FileCall::folder_flush, EROFS, FolderNames::changed, failed(EROFS)},
        {FileCall::folder_flush, EROFS, FolderNames::stood, cannot},
    };
    const UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call == FileCall::open_folder ? "open " : "flush ") +
                     std::strerror(c.error) +
                     (c.names == FolderNames::stood ? ", names stood" : ", names changed"));
        FailingFileCalls failing(folder, c.call, c.error);
        EXPECT_EQ(told(flush_folder_at(folder, c.names)), c.expected) << "by path";
        EXPECT_EQ(told(flush_held_folder(held.get(), c.names)), c.expected) << "held";
        EXPECT_EQ(failing.failed(), 2);
    }
    EXPECT_EQ(told(flush_folder_at(folder)), "flushed");
    EXPECT_EQ(told(flush_held_folder(held.get())), "flushed");
    EXPECT_EQ(told(flush_folder_at(temp.path() / "missing")), failed(ENOENT));
}

}  // namespace
}  // namespace yelt::platform
