// The program's data and cache folders kept from other accounts: made or tightened to 0700, and
// whatever an earlier version or WebKit left below them stripped of group and other permissions,
// without following a link out of the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_folder.hpp"
#include "platform/unique_fd.hpp"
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

// While the pass runs, round after round, a file and a folder of the tree keep trading places with
// links to a file and a folder outside it (RENAME_EXCHANGE, so both names always exist), each in
// a thread of its own, and are opened to group and other again after each swap. Whatever the
// pass looked at, what lies outside keeps its mode.
TEST(PrivateFolder, EntrySwappedForALinkMeanwhileLeavesTheLinksTargetAlone) {
    constexpr int rounds = 20000;
    test_support::TempDir dir;
    const auto root = dir.path() / "io.yelt.desktop";
    const auto outside = dir.path() / "outside";
    ASSERT_TRUE(fs::create_directories(root / "folder"));
    ASSERT_TRUE(fs::create_directories(outside / "folder"));
    write(outside / "file", 0644);
    write(outside / "folder" / "inside", 0644);
    ASSERT_EQ(::chmod((outside / "folder").c_str(), 0755), 0);
    write(root / "file", 0644);
    fs::create_symlink(outside / "file", root / "file-link");
    fs::create_symlink(outside / "folder", root / "folder-link");
    const auto outside_unchanged = [&outside] {
        return mode_of(outside / "file") == 0644 && mode_of(outside / "folder") == 0755 &&
               mode_of(outside / "folder" / "inside") == 0644;
    };

    struct Swapped {
        std::string name;
        std::string link;
        mode_t open_mode;
        // The tree's own entry, held to open it again whatever its name is now.
        platform::UniqueFd held;
        int swaps = 0;
        bool failed = false;
    };
    Swapped entries[] = {
        {"file", "file-link", 0644, platform::UniqueFd(::open((root / "file").c_str(), O_RDONLY))},
        {"folder", "folder-link", 0755,
         platform::UniqueFd(::open((root / "folder").c_str(), O_RDONLY | O_DIRECTORY))},
    };
    int changed_in_round = 0;
    int failed_rounds = 0;
    std::string first_failure;
    {
        std::vector<std::jthread> swappers;
        for (auto& entry : entries) {
            ASSERT_TRUE(entry.held) << entry.name;
            swappers.emplace_back([&root, &entry](std::stop_token stop) {
                const auto name = root / entry.name;
                const auto link = root / entry.link;
                while (!stop.stop_requested() && !entry.failed) {
                    entry.failed = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(),
                                               RENAME_EXCHANGE) != 0 ||
                                   ::fchmod(entry.held.get(), entry.open_mode) != 0;
                    ++entry.swaps;
                }
            });
        }
        for (int round = 1; round <= rounds && changed_in_round == 0; ++round) {
            if (auto kept = platform::keep_tree_private(root); !kept && failed_rounds++ == 0) {
                first_failure = kept.error().message();
            }
            if (!outside_unchanged()) {
                changed_in_round = round;
            }
        }
    }
    EXPECT_EQ(changed_in_round, 0)
        << "a mode outside the tree changed in round " << changed_in_round;
    // Swapped entries are no reason to fail.
    EXPECT_EQ(failed_rounds, 0) << "first failure: " << first_failure;
    EXPECT_TRUE(outside_unchanged());
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.failed) << entry.name << ": swapping failed";
        EXPECT_GT(entry.swaps, 0) << entry.name;
    }
    // The pass still does its work on what is the tree's own.
    ASSERT_TRUE(platform::keep_tree_private(root));
    for (const auto& entry : entries) {
        struct stat status {};
        ASSERT_EQ(::fstat(entry.held.get(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, entry.open_mode & 07700) << entry.name;
    }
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
