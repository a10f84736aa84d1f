/*
 * Tests the low-level file steps of a save against real files in a temporary directory: opening a
 * single name below a directory descriptor, reading a file's identity, removing a name only while
 * it still belongs to the open file, and making files and directories private. The
 * PrivateProtection tests start from a directory and a file that are already private, then change
 * the mode, the expected owner or the ACL and expect verification to notice.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "original_save/private_protection.hpp"
#include "original_save/save_identity.hpp"
#include "original_save/save_messages.hpp"
#include "platform/relative_open.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using test_support::TempDir;

// With O_NOFOLLOW a link as the last component fails with ELOOP, unless O_PATH is given too, when
// the descriptor refers to the link itself. The identity tests need that to hold a descriptor on a
// link.
UniqueFd open_path(const fs::path& path, int flags) {
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct stat status_of(const fs::path& path) {
    struct stat status {};
    // lstat describes a link rather than its target. A failure marks the test as failed but does
    // not stop it, and the caller then gets the zeroed status.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Success maps to 0, which is no errno value, so a call that succeeds unexpectedly also fails the
// comparison with an expected code.
int error_of(const std::expected<UniqueFd, std::error_code>& opened) {
    return opened ? 0 : opened.error().value();
}

TEST(OpenRelative, RefusesNamesThatAreNotOneComponentWithoutCallingTheSystem) {
    TempDir dir;
    auto base = open_path(dir.path(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(base);
    // The explicit length keeps the NUL byte inside the last name. Passed on as a C string it
    // would end at "a", and O_CREAT would then make a file of that name.
    const std::string names[] = {"", ".", "..", "a/b", "/abs", std::string("a\0b", 3)};
    for (const auto& name : names) {
        EXPECT_EQ(error_of(platform::open_relative(base.get(), name, O_RDWR | O_CREAT, 0600)),
                  EINVAL)
            << name;
    }
    // Without a base directory, a relative or empty path is refused with the same code.
    EXPECT_EQ(error_of(platform::open_relative(std::nullopt, "relative", O_PATH)), EINVAL);
    EXPECT_EQ(error_of(platform::open_relative(std::nullopt, "", O_PATH)), EINVAL);
    // Nothing was created under any of the names.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OpenRelative, OpensALinkAsItselfAndKeepsTheSystemsCodes) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    auto base = open_path(dir.path(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(base);

    auto link = platform::open_relative(base.get(), "link", O_PATH);
    ASSERT_TRUE(link);
    struct stat status {};
    ASSERT_EQ(::fstat(link->get(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // Without O_PATH the link can be neither opened as itself nor followed, so the system's ELOOP
    // comes back unchanged.
    EXPECT_EQ(error_of(platform::open_relative(base.get(), "link", O_RDONLY)), ELOOP);
    EXPECT_EQ(error_of(platform::open_relative(base.get(), "missing", O_PATH)), ENOENT);
    // O_EXCL makes an existing name fail with EEXIST whatever its kind; without it, O_CREAT on a
    // directory would give EISDIR.
    EXPECT_EQ(error_of(platform::open_relative(base.get(), "real", O_RDWR | O_CREAT | O_EXCL)),
              EEXIST);
}

TEST(FileIdentity, IsTheFileSystemsOwnIdentifierAndTheInodeInLittleEndian) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    auto file = open_path(dir.path() / "file", O_RDONLY);
    auto identity = read_file_identity(file.get(), false);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    auto status = status_of(dir.path() / "file");
    struct statfs file_system {};
    ASSERT_EQ(::statfs((dir.path() / "file").c_str(), &file_system), 0);
    // The first half of f_fsid is the low 32 bits. The cast to 32 unsigned bits must come before
    // the widening: a first half of -1 would otherwise extend to 64 one bits and hide the second
    // half.
    const std::uint64_t own =
        static_cast<std::uint32_t>(file_system.f_fsid.__val[0]) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(file_system.f_fsid.__val[1])) << 32);
    // The device number only where the file system reports no identifier of its own.
    EXPECT_EQ(identity->volume, own != 0 ? own : static_cast<std::uint64_t>(status.st_dev));
    std::uint64_t inode = 0;
    // Reading from byte 7 down to byte 0 makes byte 0 the least significant: bytes 0x34, 0x12 and
    // six zeros give 0x1234.
    for (int i = 7; i >= 0; --i) {
        inode = (inode << 8) | identity->file[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(inode, static_cast<std::uint64_t>(status.st_ino));
    // The inode fills only the first eight bytes. The rest must be zero, so that two readings of
    // one file compare equal.
    for (std::size_t i = 8; i < identity->file.size(); ++i) {
        EXPECT_EQ(identity->file[i], 0) << i;
    }

    write_file(dir.path() / "other", "x");
    auto other = open_path(dir.path() / "other", O_RDONLY);
    // Both files hold the same content, so the difference must come from the inode.
    EXPECT_NE(*read_file_identity(other.get(), false), *identity);
    // A path-only descriptor yields the same identity as a readable one, so the identity can be
    // taken without opening the file for reading.
    auto again = open_path(dir.path() / "file", O_PATH);
    EXPECT_EQ(*read_file_identity(again.get(), false), *identity);
}

TEST(FileIdentity, RefusesLinksHardLinksAndTheWrongKind) {
    TempDir dir;
    fs::create_directory(dir.path() / "directory");
    write_file(dir.path() / "file", "x");
    write_file(dir.path() / "linked", "x");
    // The second name raises the link count of the file to two, which is the only reason "linked"
    // is refused below.
    fs::create_hard_link(dir.path() / "linked", dir.path() / "second-name");
    fs::create_directory_symlink(dir.path() / "directory", dir.path() / "directory-link");
    fs::create_symlink(dir.path() / "file", dir.path() / "file-link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        bool directory_expected;
        bool accepted;
    };
    // Each row holds a name, whether a directory is asked for, and whether the identity is given.
    // The directory and the plain file appear under both expectations, to show that the kind must
    // match in each direction.
    const Case cases[] = {
        {"directory", true, true},
        {"directory", false, false},
        {"file", false, true},
        {"file", true, false},
        {"linked", false, false},
        {"directory-link", true, false},
        {"directory-link", false, false},
        {"file-link", false, false},
        {"fifo", false, false},
    };
    for (const auto& c : cases) {
        // O_PATH opens each entry as it is: links are not followed, and the FIFO does not block
        // waiting for a writer, as a plain O_RDONLY open would.
        auto fd = open_path(dir.path() / c.name, O_PATH);
        ASSERT_TRUE(fd) << c.name;
        auto identity = read_file_identity(fd.get(), c.directory_expected);
        EXPECT_EQ(identity.has_value(), c.accepted) << c.name << " " << c.directory_expected;
        if (!identity) {
            EXPECT_EQ(identity.error(), messages::identity_unavailable);
        }
    }
    // With its second name gone the file has one link again.
    fs::remove(dir.path() / "second-name");
    auto fd = open_path(dir.path() / "linked", O_RDONLY);
    EXPECT_TRUE(read_file_identity(fd.get(), false).has_value());
}

TEST(RemoveThroughHandle, RemovesOnlyTheFileThatIsStillOpen) {
    TempDir dir;
    auto base = open_path(dir.path(), O_PATH | O_DIRECTORY);
    write_file(dir.path() / "staged", "mine");
    auto staged = open_path(dir.path() / "staged", O_RDONLY);

    // Someone put another file at the name: it stays.
    write_file(dir.path() / "replacement", "theirs");
    // The rename replaces the name in one step. The first file has no name left and lives on only
    // through the staged descriptor, so the name and the handle now mean different files.
    fs::rename(dir.path() / "replacement", dir.path() / "staged");
    auto replaced = remove_through_handle(base.get(), "staged", staged.get());
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), messages::partial_cleanup_incomplete);
    EXPECT_TRUE(fs::exists(dir.path() / "staged"));

    auto current = open_path(dir.path() / "staged", O_RDONLY);
    EXPECT_TRUE(remove_through_handle(base.get(), "staged", current.get()).has_value());
    EXPECT_EQ(error_of(platform::open_relative(base.get(), "staged", O_PATH)), ENOENT);
    // A name that is already gone counts as a failure, not as a removal that has been done.
    EXPECT_FALSE(remove_through_handle(base.get(), "staged", current.get()).has_value());

    // A link at the name is looked at itself, not followed to the open file.
    write_file(dir.path() / "target", "x");
    fs::create_symlink(dir.path() / "target", dir.path() / "pointer");
    auto target = open_path(dir.path() / "target", O_RDONLY);
    EXPECT_FALSE(remove_through_handle(base.get(), "pointer", target.get()).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "target"));
}

// An ACL of the owner, optionally one named user, and a mask and others that grant nothing, so
// the mode bits stay as they are and only the ACL itself differs.
std::vector<std::uint8_t> acl_blob(std::uint16_t owner_perm, bool with_named_user) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    // Entries in the order the kernel requires: owner, named users, group, mask, others.
    std::vector<Entry> entries = {{0x01, owner_perm, 0xFFFFFFFF}};
    if (with_named_user) {
        // The named user is granted everything, but the mask entry added below limits that to
        // nothing. A file with such an ACL still shows mode 0600, because the group bits of the
        // mode come from the mask.
        entries.push_back({0x02, 7, 4242});
    }
    entries.push_back({0x04, 0, 0xFFFFFFFF});
    if (with_named_user) {
        // A mask is mandatory once a named user is present; without one the kernel rejects the
        // ACL.
        entries.push_back({0x10, 0, 0xFFFFFFFF});
    }
    entries.push_back({0x20, 0, 0xFFFFFFFF});
    // Four header bytes are followed by eight bytes for each entry: 4 + 3 * 8 = 28 without the
    // named user and 4 + 5 * 8 = 44 with it.
    std::vector<std::uint8_t> blob = {2, 0, 0, 0};
    for (const auto& e : entries) {
        for (unsigned shift : {0u, 8u}) {
            blob.push_back(static_cast<std::uint8_t>(e.tag >> shift));
        }
        for (unsigned shift : {0u, 8u}) {
            blob.push_back(static_cast<std::uint8_t>(e.perm >> shift));
        }
        // Shifting writes the low byte first whatever the byte order of the host: 4242 is 0x1092
        // and becomes 92 10 00 00.
        for (unsigned shift : {0u, 8u, 16u, 24u}) {
            blob.push_back(static_cast<std::uint8_t>(e.id >> shift));
        }
    }
    return blob;
}

class PrivateProtection : public ::testing::Test {
  protected:
    // A directory and a file made private the way a save makes them.
    void SetUp() override {
        // Both entries are created with wider modes than a private one, so that, unless the umask
        // narrows them, the exact modes checked later come from apply_private_protection.
        ASSERT_EQ(::mkdir((dir_.path() / "private").c_str(), 0755), 0);
        directory_ = open_path(dir_.path() / "private", O_RDONLY | O_DIRECTORY);
        file_ = UniqueFd(
            ::open((dir_.path() / "file").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(directory_ && file_);
        ASSERT_TRUE(apply_private_protection(security_, directory_.get()).has_value());
        ASSERT_TRUE(apply_private_protection(security_, file_.get()).has_value());
    }

    // Folds both results into one string, so a test compares with "private" or with the expected
    // message, and a mismatch prints the actual reason.
    std::string verify(int fd) {
        auto result = verify_private_acl(security_, fd);
        return result ? std::string("private") : result.error();
    }

    // Declared first and so destroyed last: the directory outlives the descriptors opened inside
    // it.
    TempDir dir_;
    PrivateSecurity security_ = build_private_security();
    UniqueFd directory_;
    UniqueFd file_;
};

TEST_F(PrivateProtection, GivesExactModesToTheCurrentUser) {
    EXPECT_EQ(security_.owner, ::geteuid());
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, not just the nine
    // permission bits.
    EXPECT_EQ(status_of(dir_.path() / "private").st_mode & 07777, 0700u);
    EXPECT_EQ(status_of(dir_.path() / "file").st_mode & 07777, 0600u);
    EXPECT_EQ(verify(directory_.get()), "private");
    EXPECT_EQ(verify(file_.get()), "private");
}

TEST_F(PrivateProtection, RefusesAnyOtherMode) {
    struct Case {
        bool directory;
        mode_t mode;
    };
    // The mode must match exactly, so stricter ones such as 0500 and 0400 are refused too. 01700,
    // 02700 and 04600 have the right permission bits but one special bit more.
    const Case cases[] = {{true, 0750},  {true, 0701},  {true, 0500},  {true, 01700},
                          {true, 02700}, {false, 0640}, {false, 0604}, {false, 0700},
                          {false, 0400}, {false, 04600}};
    for (const auto& c : cases) {
        int fd = c.directory ? directory_.get() : file_.get();
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        EXPECT_EQ(verify(fd), messages::recovery_not_private) << std::oct << c.mode;
        // Restoring the private mode lets each case start from the same state, and shows that
        // every refused mode can be repaired through the open descriptor.
        ASSERT_TRUE(apply_private_protection(security_, fd).has_value());
        EXPECT_EQ(verify(fd), "private");
    }
}

TEST_F(PrivateProtection, RefusesAnotherOwner) {
    // Only the expected owner changes; the directory and the file still belong to the current
    // user. Checking and applying must both notice this, each with its own message.
    PrivateSecurity someone_else{security_.owner + 1};
    EXPECT_EQ(verify_private_acl(someone_else, directory_.get()).error(),
              messages::recovery_not_private);
    EXPECT_EQ(apply_private_protection(someone_else, file_.get()).error(),
              messages::private_permissions_unavailable);
}

TEST_F(PrivateProtection, RefusesExtendedAndInheritedAcls) {
    // The owner permission 6 matches mode 0600, so the mode check alone would pass and only the
    // ACL can give the file away.
    auto named = acl_blob(6, true);
    // ENOTSUP means that the file system has no POSIX ACLs, and the test is then skipped instead
    // of failed.
    if (::fsetxattr(file_.get(), "system.posix_acl_access", named.data(), named.size(), 0) != 0 &&
        errno == ENOTSUP) {
        GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
    }
    ASSERT_EQ(status_of(dir_.path() / "file").st_mode & 07777, 0600u);
    EXPECT_EQ(verify(file_.get()), messages::recovery_not_private);

    // A default ACL leaves the access rights of the directory alone but is inherited by what is
    // created in it, so a private directory must not carry one.
    auto minimal = acl_blob(7, false);
    ASSERT_EQ(::fsetxattr(directory_.get(), "system.posix_acl_default", minimal.data(),
                          minimal.size(), 0),
              0);
    EXPECT_EQ(verify(directory_.get()), messages::recovery_not_private);

    // Making them private again clears both.
    ASSERT_TRUE(apply_private_protection(security_, file_.get()).has_value());
    ASSERT_TRUE(apply_private_protection(security_, directory_.get()).has_value());
    EXPECT_EQ(verify(file_.get()), "private");
    EXPECT_EQ(verify(directory_.get()), "private");
}

// The kernel refuses fchmod and the extended attribute calls on an O_PATH descriptor. The answer
// must then be that the permissions could not be checked, which differs from finding them not
// private.
TEST_F(PrivateProtection, CannotCheckThroughAPathOnlyDescriptor) {
    auto path_only = open_path(dir_.path() / "private", O_PATH);
    EXPECT_EQ(verify(path_only.get()), messages::recovery_permissions_unchecked);
    EXPECT_EQ(apply_private_protection(security_, path_only.get()).error(),
              messages::private_permissions_unavailable);
}

}  // namespace
}  // namespace yelt::original_save
