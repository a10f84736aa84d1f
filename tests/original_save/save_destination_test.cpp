/*
 * Checks the walk that turns a destination path into a chain of open directory handles: what it
 * accepts, and which message it gives when it refuses. The fixture lays out real directories, a
 * symbolic link and a plain file. Accepted chains are compared by file identity, read through the
 * held handle on one side and through a fresh open of the path on the other, so a handle on the
 * wrong directory shows even when the stored path is right.
 */
#include "original_save/save_destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "original_save/save_identity.hpp"
#include "original_save/save_messages.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// O_PATH needs no read permission on the target itself. A failed open surfaces as a failed fstat,
// reported with the path.
Identity identity_of_path(const fs::path& path) {
    platform::UniqueFd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    EXPECT_EQ(::fstat(opened.get(), &status), 0) << path;
    return platform::file_identity_of(opened.get(), status);
}

// Names of a path below the root, as the walk keeps them.
std::vector<std::string> names_of(const fs::path& path) {
    std::vector<std::string> names;
    // relative_path() drops the root, so "/tmp/x" gives "tmp" and "x". A trailing slash would add
    // an empty last name.
    for (const auto& part : path.relative_path()) {
        names.push_back(part.native());
    }
    return names;
}

class SaveDestination : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "Users" / "me" / "Documents");
        // The target exists, so a refusal of "junction" comes from the link itself and not from a
        // missing directory.
        fs::create_directory_symlink(dir_.path() / "Users", dir_.path() / "junction");
        std::ofstream(dir_.path() / "file.txt") << "x";
    }

    std::string refusal(const fs::path& path) {
        auto chain = validate_save_destination(path);
        return chain ? std::string("accepted") : chain.error();
    }

    TempDir dir_;
};

TEST_F(SaveDestination, HoldsEveryDirectoryFromTheRootDown) {
    auto documents = dir_.path() / "Users" / "me" / "Documents";
    auto chain = validate_save_destination(documents);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(chain->path, documents);
    EXPECT_EQ(chain->names, names_of(documents));
    // The root has a handle but no name: "/tmp/a" gives two names and three handles, with the
    // destination last and its parent just before it.
    ASSERT_EQ(chain->handles.size(), chain->names.size() + 1);
    EXPECT_EQ(*read_file_identity(chain->handles.front().get(), true), identity_of_path("/"));
    EXPECT_EQ(*read_file_identity(chain->directory(), true), identity_of_path(documents));
    EXPECT_EQ(*read_file_identity(chain->handles[chain->handles.size() - 2].get(), true),
              identity_of_path(documents.parent_path()));

    // The held directory stays the one that was walked when its path is given to another.
    fs::rename(dir_.path() / "Users", dir_.path() / "Moved");
    // The old and new directories exist at the same time, so they cannot share an identity and the
    // comparison below is sound.
    fs::create_directories(documents);
    EXPECT_NE(*read_file_identity(chain->directory(), true), identity_of_path(documents));
    EXPECT_EQ(*read_file_identity(chain->directory(), true),
              identity_of_path(dir_.path() / "Moved" / "me" / "Documents"));
}

TEST_F(SaveDestination, TheRootAloneIsOneHandle) {
    auto chain = validate_save_destination("/");
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(chain->handles.size(), 1u);
    EXPECT_TRUE(chain->names.empty());
}

TEST_F(SaveDestination, PassesOverCurrentDirectoryAndRepeatedSeparators) {
    auto spelled = fs::path(dir_.path().native() + "/./Users//me/");
    auto chain = validate_save_destination(spelled);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(chain->path, spelled);
    // The ".", the doubled slash and the trailing slash add no names, though the path is kept as
    // given.
    EXPECT_EQ(chain->names, names_of(dir_.path() / "Users" / "me"));
    EXPECT_EQ(*read_file_identity(chain->directory(), true),
              identity_of_path(dir_.path() / "Users" / "me"));
}

TEST_F(SaveDestination, RefusesWithTheFirstFailingRule) {
    const auto& base = dir_.path().native();
    struct Case {
        std::string path;
        std::string_view text;
    };
    // The mixed cases pin the order: "missing/.." fails at the missing directory and "aux/.." at
    // the name, both before the ".." is reached. No "aux" exists here, so names are judged before
    // they are opened.
    const Case cases[] = {
        {"", messages::not_absolute},
        {"Data/Sub", messages::not_absolute},
        {"C:\\Data", messages::not_absolute},
        {"//server/share/Data", messages::not_local_drive},
        {base + "/Users/../Users", messages::relative_components},
        {base + "/missing/../Users", messages::directory_unavailable},
        {base + "/missing", messages::directory_unavailable},
        {base + "/missing/deeper", messages::directory_unavailable},
        {base + "/junction", messages::identity_unavailable},
        {base + "/junction/me", messages::identity_unavailable},
        {base + "/file.txt", messages::identity_unavailable},
        {base + "/aux", messages::invalid_directory},
        {base + "/Users/con.d", messages::invalid_directory},
        {base + "/ends.", messages::invalid_directory},
        {base + "/ends ", messages::invalid_directory},
        {base + "/a:b", messages::invalid_directory},
        {base + "/aux/../Users", messages::invalid_directory},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.path), c.text) << c.path;
    }
    // Exactly two leading slashes are refused above, while three count as the plain root.
    EXPECT_EQ(refusal("///" + base.substr(1) + "/Users"), "accepted");
}

}  // namespace
}  // namespace yelt::original_save
