// The program's data and cache folders kept from other accounts: made or tightened to 0700, and
// whatever an earlier version or WebKit left below them stripped of group and other permissions,
// without following a link out of the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/private_folder.hpp"
#include "support/temp_dir.hpp"

namespace yelt {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void write(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "stored";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(PrivateFolder, IsMadeOrTightenedToOwnerOnly) {
    test_support::TempDir dir;
    const auto fresh = dir.path() / "missing-parent" / "io.yelt.desktop";
    const auto earlier = dir.path() / "earlier";
    ASSERT_TRUE(fs::create_directory(earlier));
    ASSERT_EQ(::chmod(earlier.c_str(), 0755), 0);
    // Whatever umask the member runs with.
    const mode_t umask_before = ::umask(0);
    auto made = platform::make_private_folder(fresh);
    auto tightened = platform::make_private_folder(earlier);
    ::umask(umask_before);
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(tightened) << tightened.error().message();
    EXPECT_EQ(mode_of(fresh), 0700U);
    EXPECT_EQ(mode_of(fresh.parent_path()), 0700U);
    EXPECT_EQ(mode_of(earlier), 0700U);

    write(dir.path() / "a-file", 0600);
    auto refused = platform::make_private_folder(dir.path() / "a-file");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::not_a_directory);
}

TEST(PrivateFolder, TreeLosesGroupAndOtherPermissionsButNothingOutsideIt) {
    test_support::TempDir dir;
    const auto root = dir.path() / "io.yelt.desktop";
    const auto storage = root / "webview" / "localstorage";
    ASSERT_TRUE(fs::create_directories(storage));
    ASSERT_EQ(::chmod((root / "webview").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(storage.c_str(), 0775), 0);
    write(storage / "origin.sqlite3", 0644);
    write(root / "open-to-all", 0666);
    write(root / "script", 0755);
    write(root / "already-private", 0600);
    const auto outside = dir.path() / "outside";
    write(outside, 0644);
    fs::create_symlink(outside, root / "link-out");

    auto kept = platform::keep_tree_private(root);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(mode_of(root / "webview"), 0700U);
    EXPECT_EQ(mode_of(storage), 0700U);
    EXPECT_EQ(mode_of(storage / "origin.sqlite3"), 0600U);
    EXPECT_EQ(mode_of(root / "open-to-all"), 0600U);
    EXPECT_EQ(mode_of(root / "script"), 0700U);
    EXPECT_EQ(mode_of(root / "already-private"), 0600U);
    EXPECT_EQ(mode_of(outside), 0644U);
    EXPECT_TRUE(fs::is_symlink(root / "link-out"));
}

// What another account sees, with the way down to the folder open to every account.
TEST(PrivateFolder, AnotherAccountReadsNothingBelowIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "reading as another account needs root (runuser)";
    }
    test_support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto root = dir.path() / "io.yelt.desktop";
    ASSERT_TRUE(fs::create_directories(root / "webview"));
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "webview").c_str(), 0755), 0);
    write(root / "webview" / "IndexedDB.sqlite3", 0644);
    write(dir.path() / "control", 0644);
    auto readable_by_nobody = [](const fs::path& path) {
        const std::string command = "runuser -u nobody -- test -r '" + path.string() + "'";
        return std::system(command.c_str()) == 0;
    };
    ASSERT_TRUE(readable_by_nobody(dir.path() / "control")) << "the check cannot see anything";
    ASSERT_TRUE(readable_by_nobody(root / "webview" / "IndexedDB.sqlite3"));

    ASSERT_TRUE(platform::make_private_folder(root));
    ASSERT_TRUE(platform::keep_tree_private(root));
    for (const auto& path : {root, root / "webview", root / "webview" / "IndexedDB.sqlite3"}) {
        EXPECT_FALSE(readable_by_nobody(path)) << path;
    }
}

}  // namespace
}  // namespace yelt
