// Exports that run at the same time, in this process or in programs of other PID namespaces, and
// what the clean-up of leftover temporary files may take: every answered file holds its own
// export's bytes, a temporary whose writer still has it stays, and one whose writer is gone goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "export_folder_fixture.hpp"
#include "exports/export_file.hpp"
#include "platform/unique_fd.hpp"
#include "platform/writer_lock.hpp"
#include "support/own_pid_namespace.hpp"
#include "support/system_call_faults.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_fixture::names_in;
using test_fixture::read_file;

const std::regex temporary_pattern(R"(\.yelt-export-.*\.part)");

// What a file holds, told shortly: "<size> bytes, <count> of them <byte>".
std::string held_bytes(const fs::path& path, char byte) {
    const std::string content = read_file(path);
    return std::to_string(content.size()) + " bytes, " +
           std::to_string(std::count(content.begin(), content.end(), byte)) + " of them " + byte;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : names_in(folder)) {
        if (std::regex_match(name, temporary_pattern)) {
            names.push_back(name);
        }
    }
    return names;
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class ExportTemporaries : public test_fixture::ExportFolderTest {
  protected:
    void SetUp() override { fs::create_directories(folder); }
};

// Two copies, each process 1 of a PID namespace of its own, export under one name into one
// folder at once, where that name is taken already; both are held at their first write until the
// other has got there too, so each has made its temporary file (where it has one) before either
// writes. Each answer must name a file of its own that holds its own bytes.
TEST_F(ExportTemporaries, TwoCopiesInPidNamespacesOfTheirOwnEachAnswerTheirOwnBytes) {
    const fs::path meeting = home.home() / "meeting";
    struct Case {
        const char* name;
        yelt::test::FileSystemLacks lacks;
    };
    for (const auto& c :
         {Case{"unnamed temporaries", {}}, Case{"named temporaries", {.unnamed_files = true}}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(meeting);
        fs::create_directories(meeting);
        // The name is taken, so each copy goes on to a collision name of its own.
        std::ofstream(folder / "a.bin") << "earlier";
        const auto copy = [&](char label, char other) {
            return [&, label, other] {
                yelt::test::MissingFeatures missing(folder, c.lacks);
                bool met = false;
                yelt::test::BeforeNextWrite rendezvous(folder, [&] {
                    std::ofstream(meeting / std::string(1, label)) << "here";
                    for (int waited = 0; waited < 30'000 && !met; ++waited) {
                        met = fs::exists(meeting / std::string(1, other));
                        std::this_thread::sleep_for(1ms);
                    }
                });
                const std::vector<std::uint8_t> bytes(1'000'000, static_cast<std::uint8_t>(label));
                auto answered = write_binary_export(paths, "a.bin", bytes);
                // What the copy saw of itself, and its answer: "met 1 1 /path" or "... error:
                // text".
                return std::string(met ? "met " : "alone ") + std::to_string(::getpid()) + " " +
                       std::to_string(::gettid()) + " " +
                       (answered ? *answered : "error: " + answered.error());
            };
        };
        test_support::InOwnPidNamespace first(copy('A', 'B'));
        test_support::InOwnPidNamespace second(copy('B', 'A'));
        if (!first.refusal().empty() || !second.refusal().empty()) {
            GTEST_SKIP() << "no PID namespace: " << first.refusal() << second.refusal();
        }
        const auto a = first.result();
        const auto b = second.result();
        ASSERT_TRUE(a.has_value());
        ASSERT_TRUE(b.has_value());
        // Both were process 1 and thread 1, and both were at their write at the same time.
        const std::string met_as_first = "met 1 1 ";
        ASSERT_TRUE(a->starts_with(met_as_first)) << *a;
        ASSERT_TRUE(b->starts_with(met_as_first)) << *b;
        const fs::path a_path = a->substr(met_as_first.size());
        const fs::path b_path = b->substr(met_as_first.size());
        ASSERT_EQ(a_path.parent_path(), folder) << *a;
        ASSERT_EQ(b_path.parent_path(), folder) << *b;
        EXPECT_NE(a_path, b_path);
        EXPECT_EQ(held_bytes(a_path, 'A'), "1000000 bytes, 1000000 of them A") << a_path;
        EXPECT_EQ(held_bytes(b_path, 'B'), "1000000 bytes, 1000000 of them B") << b_path;
        EXPECT_EQ(read_file(folder / "a.bin"), "earlier");
        EXPECT_EQ(names_in(folder).size(), 3U);
        fs::remove(a_path);
        fs::remove(b_path);
    }
}

// Leftovers of every kind lie in the folder while one export is held at its write and another
// one runs: only temporaries whose writers are gone go.
TEST_F(ExportTemporaries, ALeftoverIsATemporaryWhoseLockNobodyHolds) {
    yelt::test::MissingFeatures named_only(folder, {.unnamed_files = true});
    const auto place = [&](const std::string& name) {
        std::ofstream(folder / name) << "left";
        return folder / name;
    };
    const std::string digits = "0123456789abcdef0123456789abcdef";
    const fs::path unlocked = place(".yelt-export-" + digits + ".part");
    const fs::path locked = place(".yelt-export-fedcba9876543210fedcba9876543210.part");
    platform::UniqueFd holder(::open(locked.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(platform::hold_writer_lock(holder.get()).has_value());
    const fs::path earlier_ended =
        place(".yelt-export-" + std::to_string(ended_process()) + "-7.part");
    const fs::path earlier_running =
        place(".yelt-export-" + std::to_string(::getpid()) + "-7.part");
    const fs::path not_ours = place(".yelt-export-" + digits.substr(1) + ".part");

    std::vector<std::string> while_held;
    std::string inner;
    {
        yelt::test::BeforeNextWrite held(folder, [&] {
            while_held = temporaries_in(folder);
            inner = binary("b.bin", std::vector<std::uint8_t>(5000, 'b'));
        });
        EXPECT_EQ(binary("a.bin", std::vector<std::uint8_t>(5000, 'a')), "a.bin");
    }
    EXPECT_EQ(inner, "b.bin");
    // The held export's own temporary was there while the other one cleared the folder: the
    // leftovers that stay, and one more.
    EXPECT_EQ(while_held.size(), 4U);
    for (const auto* stays : {&locked, &earlier_running, &not_ours}) {
        EXPECT_NE(std::find(while_held.begin(), while_held.end(), stays->filename()),
                  while_held.end())
            << *stays;
    }
    EXPECT_EQ(held_bytes(folder / "a.bin", 'a'), "5000 bytes, 5000 of them a");
    EXPECT_EQ(held_bytes(folder / "b.bin", 'b'), "5000 bytes, 5000 of them b");
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_FALSE(fs::exists(earlier_ended));
    EXPECT_TRUE(fs::exists(locked));
    EXPECT_TRUE(fs::exists(earlier_running));
    EXPECT_TRUE(fs::exists(not_ours));

    // Once its writer lets go, it is a leftover too.
    holder.reset();
    EXPECT_EQ(binary("c.bin", {1}), "c.bin");
    EXPECT_FALSE(fs::exists(locked));
    std::vector<std::string> kept = {earlier_running.filename(), not_ours.filename()};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(temporaries_in(folder), kept);
}

// A writer killed in the middle of its export leaves its temporary file; the lock ended with it,
// so the next export takes the file for the leftover it is.
TEST_F(ExportTemporaries, ATemporaryOfAKilledWriterGoesWithTheNextExport) {
    yelt::test::MissingFeatures named_only(folder, {.unnamed_files = true});
    const pid_t child = ::fork();
    if (child == 0) {
        yelt::test::BeforeNextWrite killed(folder, [] { ::raise(SIGKILL); });
        (void)binary("scan.bin", std::vector<std::uint8_t>(1000, 1));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(temporaries_in(folder).size(), 1U);

    EXPECT_EQ(binary("scan.bin", std::vector<std::uint8_t>(1000, 2)), "scan.bin");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"scan.bin"});
}

}  // namespace
}  // namespace yelt::exports
