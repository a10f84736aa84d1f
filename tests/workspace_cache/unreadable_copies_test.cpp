#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "workspace_cache/unreadable_copies.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::uint64_t> numbers_of(const std::vector<UnreadableCopy>& copies) {
    std::vector<std::uint64_t> numbers;
    for (const auto& copy : copies) {
        EXPECT_EQ(copy.path,
                  unreadable_copy_path(workspace_files(copy.path.parent_path(), "member-x"),
                                       copy.number));
        numbers.push_back(copy.number);
    }
    return numbers;
}

class UnreadableCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        // What a crash left under the name a copy is staged under, which is no copy either.
        write(staged, "left by a crash");
        // Names that are not copies of this scope: another scope's, malformed numbers, and one
        // whose number has no successor.
        for (const char* name :
             {"member-x-y.sealed.unreadable", "member-x.sealed.unreadable.02",
              "member-x.sealed.unreadable.1", "member-x.sealed.unreadable.",
              "member-x.sealed.unreadable.2x", "member-x.sealed.unreadable.18446744073709551615",
              "member-x.sealed.unreadable.99999999999999999999", "member-x.sealed.backup"}) {
            write(temp.path() / name, name);
            others.push_back(temp.path() / name);
        }
    }

    test_support::TempDir temp;
    const WorkspaceFiles files = workspace_files(temp.path(), "member-x");
    const fs::path staged = temp.path() / "member-x.sealed.unreadable.pending";
    std::vector<fs::path> others;
};

TEST_F(UnreadableCopies, AreNamedAndListedOldestFirstByNumber) {
    EXPECT_EQ(unreadable_copy_path(files, 1), temp.path() / "member-x.sealed.unreadable");
    EXPECT_EQ(unreadable_copy_path(files, 12), temp.path() / "member-x.sealed.unreadable.12");
    EXPECT_EQ(numbers_of(unreadable_copies(files).value()), std::vector<std::uint64_t>());
    for (const char* suffix : {".10", "", ".9", ".2"}) {
        write(temp.path() / ("member-x.sealed.unreadable" + std::string(suffix)), suffix);
    }
    EXPECT_EQ(numbers_of(unreadable_copies(files).value()),
              (std::vector<std::uint64_t>{1, 2, 9, 10}));
}

// A new copy takes the number after the newest; the oldest beyond three go, by number (9 before
// 10); names that are no copies stay, and the staged name is taken over.
TEST_F(UnreadableCopies, ANewCopyPushesOutTheOldestByNumber) {
    for (const char* suffix : {"", ".2", ".9", ".10"}) {
        write(temp.path() / ("member-x.sealed.unreadable" + std::string(suffix)), suffix);
    }
    write(files.sealed, "the newest that does not open");
    ASSERT_TRUE(set_aside_unreadable(files).has_value());
    const auto copies = unreadable_copies(files).value();
    EXPECT_EQ(numbers_of(copies), (std::vector<std::uint64_t>{9, 10, 11}));
    std::ifstream in(copies.back().path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the newest that does not open");
    EXPECT_TRUE(fs::exists(files.sealed));
    EXPECT_FALSE(fs::exists(staged));
    for (const auto& other : others) {
        EXPECT_TRUE(fs::exists(other)) << other;
    }
}

// The sealed file is already one of the copies (a save set it aside and then failed): it takes
// no second place, and it is never the copy removed, even when it is the oldest.
TEST_F(UnreadableCopies, TheSealedFileAlreadyKeptIsKeptOnceAndNeverRemoved) {
    struct Case {
        std::string name;
        bool linked;  // the copy is the same file; else a written copy of the same bytes
    };
    for (const Case& c : {Case{"linked", true}, Case{"written", false}}) {
        for (const char* suffix : {".2", ".3", ".4"}) {
            write(temp.path() / ("member-x.sealed.unreadable" + std::string(suffix)), suffix);
        }
        write(files.sealed, "kept already");
        const auto oldest = unreadable_copy_path(files, 1);
        fs::remove(oldest);
        if (c.linked) {
            ASSERT_EQ(::link(files.sealed.c_str(), oldest.c_str()), 0);
        } else {
            write(oldest, "kept already");
        }
        ASSERT_TRUE(set_aside_unreadable(files).has_value()) << c.name;
        EXPECT_EQ(numbers_of(unreadable_copies(files).value()),
                  (std::vector<std::uint64_t>{1, 3, 4}))
            << c.name;
    }
}

}  // namespace
}  // namespace yelt::workspace_cache
