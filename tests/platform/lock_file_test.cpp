/*
 * Checks the lock file against the real file system: how it is created, who owns the lock, and
 * which paths are refused. Contention is produced in two ways, by a second handle in this process
 * and by a child process that holds the lock until finish() is called. Each test gets its own
 * temporary directory, and the lock file does not exist until a test opens or makes it.
 */
#include "platform/lock_file.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace yelt::platform {
namespace {

using test_support::HoldingChild;
using test_support::TempDir;

// POSIX lets a lock call report a conflicting lock with either errno, so both count as busy. A
// success or another error does not.
bool is_busy(const std::expected<void, std::error_code>& result) {
    return !result && (result.error().value() == EAGAIN || result.error().value() == EACCES);
}

std::string content(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class LockFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::filesystem::path path = dir.path() / "account-session.lock";
};

TEST_F(LockFileTest, CreatesAPrivateEmptyFileAndLocksIt) {
    auto lock = LockFile::open(path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->try_lock());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask keeps the permission bits alone; any access for group or others would change the
    // value from 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(LockFileTest, TheLockBelongsToTheHandleNotToTheProcess) {
    auto first = LockFile::open(path);
    // Classic POSIX record locks belong to the process and would let this second handle succeed,
    // so the test tells the two kinds apart.
    auto second = LockFile::open(path);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->try_lock());
    EXPECT_TRUE(is_busy(second->try_lock()));
    // Assigning the error destroys the LockFile held in the expected.
    first = std::unexpected(std::error_code());  // closing the handle ends its lock
    EXPECT_TRUE(second->try_lock());
}

TEST_F(LockFileTest, AnotherProcessHoldingTheLockIsReportedAtOnce) {
    HoldingChild child([&](const HoldingChild::Hold& hold) {
        auto lock = LockFile::open(path);
        if (lock && lock->try_lock()) {
            // Called inside the if, so the child's handle is still open, and its lock held, for as
            // long as hold() blocks.
            hold();
        }
    });
    ASSERT_TRUE(child.ready());
    auto mine = LockFile::open(path);
    ASSERT_TRUE(mine.has_value());
    EXPECT_TRUE(is_busy(mine->try_lock()));
    EXPECT_TRUE(child.finish());
    EXPECT_TRUE(mine->try_lock());
}

TEST_F(LockFileTest, AWaitingLockIsTakenWhenTheOtherProcessLetsGo) {
    HoldingChild child([&](const HoldingChild::Hold& hold) {
        auto lock = LockFile::open(path);
        if (lock && lock->lock()) {
            hold();
        }
    });
    ASSERT_TRUE(child.ready());
    auto mine = LockFile::open(path);
    ASSERT_TRUE(mine.has_value());
    std::atomic<bool> taken = false;
    std::expected<void, std::error_code> waited;
    std::thread waiter([&] {
        // Written before the flag, and read by the main thread only after join(), so waited needs
        // no lock of its own.
        waited = mine->lock();
        taken = true;
    });
    // While the child holds the lock, the waiter must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A slow machine cannot make this fail wrongly: a waiter that has not started yet also leaves
    // the flag false.
    EXPECT_FALSE(taken);
    EXPECT_TRUE(child.finish());
    waiter.join();
    EXPECT_TRUE(waited.has_value()) << waited.error().message();
    // Now this handle holds it, and a second one is refused.
    auto other = LockFile::open(path);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(is_busy(other->try_lock()));
}

TEST_F(LockFileTest, ExistingContentIsKept) {
    std::ofstream(path) << "left by someone";
    auto lock = LockFile::open(path);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(lock->try_lock());
    // Closes the handle before the content is read, so the check covers opening, locking and
    // closing.
    lock = std::unexpected(std::error_code());
    EXPECT_EQ(content(path), "left by someone");
}

TEST_F(LockFileTest, RefusesWhatIsNotARegularFile) {
    const auto target = dir.path() / "target";
    std::ofstream(target) << "x";
    struct Case {
        const char* what;
        std::function<void()> make;
        int error;
    };
    const Case cases[] = {
        {"directory", [&] { std::filesystem::create_directory(path); }, EISDIR},
        {"link to a file", [&] { std::filesystem::create_symlink(target, path); }, ELOOP},
        {"dangling link", [&] { std::filesystem::create_symlink(dir.path() / "none", path); },
         ELOOP},
        {"link to a directory",
         [&] { std::filesystem::create_directory_symlink(dir.path(), path); }, ELOOP},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }, EINVAL},
    };
    for (const auto& c : cases) {
        // Clears what the previous case made. remove_all deletes a link itself and not what it
        // points to, so target survives the loop.
        std::filesystem::remove_all(path);
        c.make();
        const auto lock = LockFile::open(path);
        ASSERT_FALSE(lock.has_value()) << c.what;
        EXPECT_EQ(lock.error().value(), c.error) << c.what;
    }
    // Following the dangling link with file creation would have made "none"; following the other
    // link could have changed target.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
    EXPECT_EQ(content(target), "x");
}

TEST_F(LockFileTest, MissingParentDirectoryIsAnError) {
    const auto lock = LockFile::open(dir.path() / "absent" / "oidc-session.lock");
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().value(), ENOENT);
}

}  // namespace
}  // namespace yelt::platform
