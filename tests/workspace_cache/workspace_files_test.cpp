/*
 * Checks the rules for member scopes, the file names derived from a scope, and the choice and
 * creation of the cache directory. The first two work on strings alone; the directory test points
 * XDG_DATA_HOME at a temporary directory and looks at what was made there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {
namespace {

TEST(MemberScope, FollowsTheLengthPrefixAndCharacterRules) {
    struct Case {
        std::string scope;
        bool valid;
    };
    // The length limit counts the prefix: 7 + 1016 = 1023 bytes pass, 1024 do not. The explicit
    // length 10 keeps the zero byte inside the string instead of ending it there.
    const Case cases[] = {
        {"member-", true},
        {"member-a%2Fb_c-9", true},
        {"member-" + std::string(1016, 'x'), true},  // 1023 bytes
        {"member-" + std::string(1017, 'x'), false},
        {"member", false},
        {"Member-x", false},
        {"", false},
        {"xmember-", false},
        {"member-a.b", false},
        {"member-a b", false},
        {"member-a/b", false},
        {"member-a\\b", false},
        {"member-a:b", false},
        {"member-caf\xC3\xA9", false},
        {std::string("member-a\0b", 10), false},
        {"member-..", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_member_scope(c.scope), c.valid) << c.scope;
    }
}

TEST(WorkspaceFiles, NamesTheSixFilesOfAScope) {
    // Nothing is created, so "/d" need not exist.
    const auto files = workspace_files("/d", "member-x");
    EXPECT_EQ(files.sealed, "/d/member-x.sealed");
    EXPECT_EQ(files.sealed_backup, "/d/member-x.sealed.backup");
    EXPECT_EQ(files.sealed_pending, "/d/member-x.sealed.pending");
    EXPECT_EQ(files.plain, "/d/member-x.json");
    EXPECT_EQ(files.plain_backup, "/d/member-x.backup.json");
    EXPECT_EQ(files.plain_pending, "/d/member-x.pending");
}

TEST(WorkspaceCacheDir, CreatesTheDataDirectoryBeforeCheckingTheScope) {
    test_support::TempDir temp;
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    const window::PathResolver paths("io.yelt.desktop");
    const auto data_dir = temp.path() / "io.yelt.desktop";

    // The scope is refused only after the data directory was made, but before the member directory
    // is.
    EXPECT_EQ(workspace_cache_dir(paths, "member"),
              std::unexpected(std::string(invalid_scope_message)));
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "member-workspaces"));

    EXPECT_EQ(workspace_cache_dir(paths, std::nullopt), data_dir);
    EXPECT_EQ(workspace_cache_dir(paths, "member-x"), data_dir / "member-workspaces");
    EXPECT_TRUE(std::filesystem::is_directory(data_dir / "member-workspaces"));

    // A data directory that cannot be made gives the system's error text.
    const auto blocker = temp.path() / "file";
    // Creates an ordinary file to serve as the parent, so making a directory below it must fail.
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    // The same resolver follows the changed variable, so it reads the environment at the call and
    // not when it is built.
    EXPECT_EQ(workspace_cache_dir(paths, std::nullopt),
              std::unexpected(std::string("Not a directory (os error 20)")));
}

}  // namespace
}  // namespace yelt::workspace_cache
