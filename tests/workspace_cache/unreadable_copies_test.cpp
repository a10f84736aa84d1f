#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "immutable_file.hpp"
#include "support/system_call_faults.hpp"
#include "support/temp_dir.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/unreadable_copies.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scope = "member-x";
// The key the vault holds now, and one it lost.
constexpr CacheKey present_key = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr CacheKey lost_key = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                               9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

std::string sealed_under(const CacheKey& key, const std::string& text) {
    auto sealed = workspace_cipher(key, scope, text);
    EXPECT_TRUE(sealed.has_value());
    return sealed.value_or(std::string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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

    fs::path copy_path(const std::string& suffix) const {
        return temp.path() / ("member-x.sealed.unreadable" + suffix);
    }
    // A new sealed file, as a save puts one in place: under a new inode, so the copy that was
    // the previous sealed file keeps its bytes.
    void put_sealed(const std::string& bytes) {
        fs::remove(files.sealed);
        write(files.sealed, bytes);
    }
    std::expected<void, std::string> set_aside() {
        return set_aside_unreadable(files, scope, present_key);
    }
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

// A new copy takes the number after the newest; beyond the bound the oldest go, by number (9
// before 10), when they are all alike (none opens, none repeats another); names that are no
// copies stay, and the staged name is taken over.
TEST_F(UnreadableCopies, ANewCopyPushesOutTheOldestByNumber) {
    std::vector<std::uint64_t> planted = {1, 2};
    for (std::uint64_t number = 9; planted.size() < max_unreadable_copies + 2; ++number) {
        planted.push_back(number);
    }
    for (const auto number : planted) {
        write(unreadable_copy_path(files, number), "copy " + std::to_string(number));
    }
    write(files.sealed, "the newest that does not open");
    ASSERT_TRUE(set_aside().has_value());
    const auto copies = unreadable_copies(files).value();
    // Three too many: 1, 2 and 9 went.
    std::vector<std::uint64_t> kept(planted.begin() + 3, planted.end());
    kept.push_back(planted.back() + 1);
    EXPECT_EQ(numbers_of(copies), kept);
    EXPECT_EQ(read_file(copies.back().path), "the newest that does not open");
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
        std::vector<std::uint64_t> kept = {1};
        for (std::uint64_t number = 2; number <= max_unreadable_copies + 1; ++number) {
            write(unreadable_copy_path(files, number), "copy " + std::to_string(number));
            if (number > 2) {
                kept.push_back(number);
            }
        }
        write(files.sealed, "kept already");
        const auto oldest = unreadable_copy_path(files, 1);
        fs::remove(oldest);
        if (c.linked) {
            ASSERT_EQ(::link(files.sealed.c_str(), oldest.c_str()), 0);
        } else {
            write(oldest, "kept already");
        }
        ASSERT_TRUE(set_aside().has_value()) << c.name;
        EXPECT_EQ(numbers_of(unreadable_copies(files).value()), kept) << c.name;
    }
}

// Beyond the bound the copies go by what they are, oldest first within each kind: one whose
// bytes a newer copy repeats, then one the present key opens, then one that cannot be read now
// (it may be a file that would open, read at a bad moment), and only then one that the present
// key does not open: sealed under a lost key, or damaged.
TEST_F(UnreadableCopies, CopiesThatOnlyALostKeyOpensGoLast) {
    std::string damaged = sealed_under(present_key, "damaged");
    damaged[20] ^= 0x01;
    const std::string lost_three = sealed_under(lost_key, "three");
    const std::vector<std::string> planted = {
        sealed_under(lost_key, "one"),
        sealed_under(present_key, "two"),  // opens now
        lost_three,
        sealed_under(present_key, "four"),  // opens, but its reads fail
        lost_three,                         // repeats the third byte for byte
        damaged,
        sealed_under(lost_key, "seven"),
        sealed_under(lost_key, "eight"),
    };
    ASSERT_EQ(planted.size(), max_unreadable_copies);
    for (std::size_t index = 0; index < planted.size(); ++index) {
        write(unreadable_copy_path(files, index + 1), planted[index]);
    }
    const yelt::test::FailingFileCalls unreadable_four(unreadable_copy_path(files, 4),
                                                       yelt::test::FileCall::read, EIO);

    // Each set-aside of a file no key opens pushes out one copy.
    const std::vector<std::uint64_t> removed_in_turn = {3, 2, 4, 1, 5, 6};
    for (std::size_t turn = 0; turn < removed_in_turn.size(); ++turn) {
        const auto before = numbers_of(unreadable_copies(files).value());
        put_sealed(sealed_under(lost_key, "newer " + std::to_string(turn)));
        ASSERT_TRUE(set_aside().has_value()) << turn;
        auto expected = before;
        std::erase(expected, removed_in_turn[turn]);
        expected.push_back(before.back() + 1);
        EXPECT_EQ(numbers_of(unreadable_copies(files).value()), expected) << "turn " << turn;
    }
    EXPECT_EQ(read_file(unreadable_copy_path(files, 7)), planted[6]);
    EXPECT_EQ(read_file(unreadable_copy_path(files, 8)), planted[7]);
}

// A copy that cannot be removed (immutable) stays, the set-aside answers, and no other copy goes
// in its place; once it can go, it does.
TEST_F(UnreadableCopies, ACopyThatCannotBeRemovedStaysAndTheSetAsideGoesOn) {
    for (std::uint64_t number = 1; number <= max_unreadable_copies; ++number) {
        write(unreadable_copy_path(files, number),
              sealed_under(lost_key, "copy " + std::to_string(number)));
    }
    std::vector<std::uint64_t> all;
    {
        test_support::ImmutableFile fixed(unreadable_copy_path(files, 1));
        if (!fixed.made()) {
            GTEST_SKIP() << fixed.failure();
        }
        put_sealed(sealed_under(lost_key, "newer"));
        const auto answered = set_aside();
        EXPECT_TRUE(answered.has_value()) << (answered ? "" : answered.error());
        all = numbers_of(unreadable_copies(files).value());
        std::vector<std::uint64_t> expected;
        for (std::uint64_t number = 1; number <= max_unreadable_copies + 1; ++number) {
            expected.push_back(number);
        }
        EXPECT_EQ(all, expected);
    }
    put_sealed(sealed_under(lost_key, "newest"));
    ASSERT_TRUE(set_aside().has_value());
    all.erase(all.begin(), all.begin() + 2);
    all.push_back(max_unreadable_copies + 2);
    EXPECT_EQ(numbers_of(unreadable_copies(files).value()), all);
}

}  // namespace
}  // namespace yelt::workspace_cache
