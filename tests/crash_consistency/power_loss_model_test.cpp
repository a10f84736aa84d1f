// The power-loss model the crash harness judges by: a file keeps the bytes of its last flush, a
// directory the names of its last flush, and what stood when recording began counts as flushed,
// unless the recording carries on from an earlier run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "platform/unique_fd.hpp"
#include "support/crash_points.hpp"
#include "support/temp_dir.hpp"

namespace yelt::test {
namespace {

namespace fs = std::filesystem;

// Writes the text in place: a second call on the same path truncates and refills the same inode,
// it does not make a new file. With `flushed` false the bytes get no fsync, and the folder that
// holds the name is left unflushed either way, so a case has to call flush_folder for the name
// itself.
void put(const fs::path& path, const std::string& text, bool flushed) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (flushed) {
        ASSERT_EQ(::fsync(fd.get()), 0);
    }
}

// An fsync on a folder's descriptor makes its names durable, not the bytes of the files they lead
// to.
void flush_folder(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::fsync(fd.get()), 0);
}

// Tells a missing name (nullopt) from a file without bytes (an empty string), because the cases
// expect both outcomes.
std::optional<std::string> held(const fs::path& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives 0 when the stat fails, so a file that is gone does not compare equal to the inode noted
// before the steps.
ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// One row of the table: the steps to record, then the state expected once the unflushed work is
// dropped. A nullopt in either result means that the name must not exist.
struct ModelCase {
    const char* name;
    // Run while recording, in folder `d` of the root, which holds `old` ("old bytes") already.
    std::function<void(const fs::path& d)> steps;
    std::optional<std::string> new_after;  // what `new` holds after the power loss
    std::optional<std::string> old_after;  // what `old` holds
    bool old_keeps_its_inode;
};

const ModelCase model_cases[] = {
    {"a flushed file in an unflushed folder is gone",
     [](const fs::path& d) { put(d / "new", "new bytes", true); }, std::nullopt, "old bytes", true},
    {"an unflushed file in a flushed folder is empty",
     [](const fs::path& d) {
         put(d / "new", "new bytes", false);
         // This flush saves the name `new` while its bytes had no flush of their own, so the file
         // comes back with no bytes instead of going missing.
         flush_folder(d);
     },
     "", "old bytes", true},
    {"a flushed file in a folder flushed after it is whole",
     [](const fs::path& d) {
         put(d / "new", "new bytes", true);
         flush_folder(d);
     },
     "new bytes", "old bytes", true},
    {"a flush before the last writes keeps the bytes it saw",
     [](const fs::path& d) {
         put(d / "new", "first", true);
         flush_folder(d);
         // The same inode is truncated and rewritten without an fsync. Its name is durable
         // already, so the file stays, with the bytes of its last flush: "first".
         put(d / "new", "second", false);
     },
     "first", "old bytes", true},
    {"a rename onto an old file in an unflushed folder leaves the old file",
     [](const fs::path& d) {
         put(d / "new", "new bytes", true);
         ASSERT_EQ(::rename((d / "new").c_str(), (d / "old").c_str()), 0);
     },
     std::nullopt, "old bytes", true},
    {"a rename onto an old file in a flushed folder gives the new file",
     [](const fs::path& d) {
         put(d / "new", "new bytes", true);
         ASSERT_EQ(::rename((d / "new").c_str(), (d / "old").c_str()), 0);
         // One flush of the folder covers both halves of the rename: `new` is gone, and `old` now
         // leads to the inode made here, which is why the row ends in false.
         flush_folder(d);
     },
     std::nullopt, "new bytes", false},
    {"a removal in an unflushed folder comes back, the same file",
     [](const fs::path& d) { ASSERT_EQ(::unlink((d / "old").c_str()), 0); }, std::nullopt,
     "old bytes", true},
    {"a removal in a flushed folder stays",
     [](const fs::path& d) {
         ASSERT_EQ(::unlink((d / "old").c_str()), 0);
         flush_folder(d);
     },
     std::nullopt, std::nullopt, false},
    {"a folder made in an unflushed parent is gone with what it holds",
     [](const fs::path& d) {
         ASSERT_EQ(::mkdir((d / "sub").c_str(), 0700), 0);
         put(d / "sub" / "new", "new bytes", true);
         flush_folder(d / "sub");
         // The folder takes the name `new` so that the check on `new` looks at the folder itself.
         // Flushing `sub` saved the names inside it, but its own name lies in `d`, which is not
         // flushed.
         ASSERT_EQ(::rename((d / "sub").c_str(), (d / "new").c_str()), 0);
     },
     std::nullopt, "old bytes", true},
};

// GoogleTest finds this by argument lookup and prints the sentence for a failed case, whose test
// name holds just its index.
void PrintTo(const ModelCase& model_case, std::ostream* out) {
    *out << model_case.name;
}

class PowerLossModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PowerLossModel, KeepsWhatFlushesMadeDurable) {
    const test_support::TempDir temp;
    const auto root = temp.path() / "root";
    const auto keep = temp.path() / "keep";
    const auto log_path = temp.path() / "log";
    fs::create_directories(root / "d");
    fs::create_directories(keep);
    // Made before the recording starts, so `old` counts as flushed together with its name,
    // although `d` is not flushed here.
    put(root / "d" / "old", "old bytes", true);
    const auto old_inode = inode_of(root / "d" / "old");
    {
        platform::UniqueFd log(
            ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        // The recorder is declared after the log's descriptor, so it is destroyed first and the
        // log is still open until then. Both are gone at the end of this block, before the tree is
        // cut back.
        const CrashPoints points(CrashPlan{root, 0, log.get(), keep});
        GetParam().steps(root / "d");
        // Zero calls would mean that the steps went by unrecorded, and the results below would say
        // nothing about the model.
        EXPECT_GT(points.calls(), 0);
    }
    // An empty string stands for success. The test stops on anything else, since the checks below
    // have a meaning just on a tree that was cut back.
    ASSERT_EQ(keep_only_durable(root, keep, read_run_log(log_path).images), "");
    EXPECT_EQ(held(root / "d" / "new"), GetParam().new_after);
    EXPECT_EQ(held(root / "d" / "old"), GetParam().old_after);
    if (GetParam().old_keeps_its_inode) {
        // Equal bytes could also come from a fresh copy; the inode shows that the name leads to
        // the very file that stood there before.
        EXPECT_EQ(inode_of(root / "d" / "old"), old_inode);
    }
    EXPECT_TRUE(fs::is_empty(keep));
}

// The names are built from the index, such as case0, because the sentences contain spaces, which a
// test name may not have.
INSTANTIATE_TEST_SUITE_P(Cases, PowerLossModel, ::testing::ValuesIn(model_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A run that follows a killed one on the same tree, without the power going in between: what the
// first run made and never flushed is still unflushed, so the later run's flushes decide.
TEST(PowerLossModelAcrossRuns, WhatAnEarlierRunNeverFlushedStaysUnflushed) {
    for (const bool later_flushes_the_parent : {false, true}) {
        SCOPED_TRACE(later_flushes_the_parent ? "the later run flushes the parent" : "it does not");
        const test_support::TempDir temp;
        const auto root = temp.path() / "root";
        const auto keep = temp.path() / "keep";
        fs::create_directories(root / "d");
        fs::create_directories(keep);
        // Records one run with its own log and returns the images from it, so that two runs can be
        // joined afterwards.
        const auto run = [&](const fs::path& log_path, bool durable_when_armed,
                             const std::function<void()>& steps) {
            platform::UniqueFd log(
                ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            CrashPlan plan{root, 0, log.get(), keep};
            // True for the first run, so `d` counts as flushed. False for the later one, or `sub`
            // would count as flushed merely because it stood there when that recording began.
            plan.durable_when_armed = durable_when_armed;
            const CrashPoints points(std::move(plan));
            steps();
            return read_run_log(log_path).images;
        };
        auto images = run(temp.path() / "first", true,
                          [&] { ASSERT_EQ(::mkdir((root / "d" / "sub").c_str(), 0700), 0); });
        const auto later = run(temp.path() / "later", false, [&] {
            put(root / "d" / "sub" / "new", "new bytes", true);
            flush_folder(root / "d" / "sub");
            if (later_flushes_the_parent) {
                flush_folder(root / "d");
            }
        });
        // The first run's images go before the later run's, which keeps them in the order in which
        // things happened.
        images.insert(images.end(), later.begin(), later.end());
        ASSERT_EQ(keep_only_durable(root, keep, images), "");
        // The file and the names in `sub` are flushed in both rounds. What differs is the name
        // `sub` in `d`: without a flush of `d` the folder goes, and the file with it.
        EXPECT_EQ(held(root / "d" / "sub" / "new"), later_flushes_the_parent
                                                        ? std::optional<std::string>("new bytes")
                                                        : std::nullopt);
        EXPECT_TRUE(fs::is_directory(root / "d"));
    }
}

}  // namespace
}  // namespace yelt::test
