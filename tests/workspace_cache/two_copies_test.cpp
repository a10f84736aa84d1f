// Two copies of the program side by side (two forked processes, each with its own
// WorkspaceLock) saving different documents into the same cache over and over, loading between
// the saves, while a third only reads: every save must succeed, the current files must always be
// one complete document, and every load must answer one complete document, never a mix or a
// part of one.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"
#include "workspace_cache/cache_lock_file.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scope = "member-side-by-side";
constexpr int rounds_per_copy = 60;

// The document that copy `copy` saves: big enough that writing it takes a while, and different
// from the other copy's in every byte range, so that a mix of the two passes for neither.
std::string document(int copy) {
    std::string text =
        R"({"schemaVersion":1,"tenantId":"copies","copy":)" + std::to_string(copy) + R"(,"pad":")";
    const std::string mark = copy == 0 ? "zero;" : "one!;";
    while (text.size() < 300 * 1024) {
        text += mark;
    }
    return text + "\"}";
}

bool is_a_whole_document(const std::optional<std::string>& text) {
    return text && (*text == document(0) || *text == document(1));
}

std::optional<std::string> file_content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one copy saw; all zero when the cache held up.
struct Tally {
    int failed_saves = 0;
    int partial_files = 0;  // a current file on the disk that is not one whole document
    int partial_loads = 0;  // a load that answered text, but not one whole document
    int missing_loads = 0;  // a scoped load that answered no document after saves
    int failed_loads = 0;   // a load that answered an error text (allowed)
    char first_error[200] = {};

    void note(const std::string& text) {
        if (first_error[0] == '\0') {
            text.copy(first_error, sizeof first_error - 1);
        }
    }
};

class TwoCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
        // The first save makes the cache key, which both copies then hold, as two copies would
        // both read it from the vault.
        ASSERT_TRUE(save_workspace_blocking(context, document(0), scope).has_value());
        ASSERT_TRUE(save_workspace_blocking(context, document(0), std::nullopt).has_value());
    }

    // The loop of one copy: saves its document plain and under the scope, checks the current
    // plain file straight after the save, and loads both.
    Tally run_copy(int copy) {
        Tally tally;
        const fs::path current = temp.path() / "io.yelt.desktop" / "sample-workspace-v1.json";
        for (int round = 0; round < rounds_per_copy; ++round) {
            if (auto saved = save_workspace_blocking(context, document(copy), std::nullopt);
                !saved) {
                ++tally.failed_saves;
                tally.note(saved.error());
            } else if (!is_a_whole_document(file_content(current))) {
                ++tally.partial_files;
            }
            if (auto saved = save_workspace_blocking(context, document(copy), scope); !saved) {
                ++tally.failed_saves;
                tally.note(saved.error());
            }
            load_both(tally);
        }
        return tally;
    }

    // A third copy that only reads, as often as it can, until `stop` becomes readable: it loads,
    // and it reads the current files straight from the disk, where a rename puts every new
    // content whole, so they too must always hold one whole document.
    Tally run_reader(int stop) {
        Tally tally;
        const fs::path data_dir = temp.path() / "io.yelt.desktop";
        const fs::path sealed = data_dir / "member-workspaces" / (std::string(scope) + ".sealed");
        for (pollfd stopped{stop, POLLIN, 0}; ::poll(&stopped, 1, 0) == 0;) {
            load_both(tally);
            if (!is_a_whole_document(file_content(data_dir / "sample-workspace-v1.json"))) {
                ++tally.partial_files;
            }
            auto sealed_bytes = file_content(sealed);
            auto key = lock.key.lock();
            if (!sealed_bytes || !is_a_whole_document(open_sealed_workspace((*key)->value(), scope,
                                                                            *sealed_bytes))) {
                ++tally.partial_files;
            }
        }
        return tally;
    }

    void load_both(Tally& tally) {
        for (auto under : {std::optional<std::string_view>(), std::optional(scope)}) {
            auto loaded = load_workspace_blocking(context, under);
            if (!loaded) {
                ++tally.failed_loads;
                tally.note(loaded.error());
            } else if (!loaded->has_value()) {
                ++tally.missing_loads;
            } else if (!is_a_whole_document(*loaded)) {
                ++tally.partial_loads;
            }
        }
    }

    test_support::TempDir temp;
    test_support::MemoryVault vault;
    WorkspaceLock lock;
    CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault, lock};
};

// One forked process of the test: its id, and the pipe on which it sends its tally.
struct Process {
    pid_t pid = -1;
    int report = -1;
};

// Forks a process that waits until the parent closes `start`, runs `work` and reports its tally.
Process start_process(const int* start, const std::function<Tally()>& work) {
    int report[2];
    if (::pipe(report) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(start[1]);
        ::close(report[0]);
        char go;
        (void)!::read(start[0], &go, 1);
        const Tally tally = work();
        ::_exit(::write(report[1], &tally, sizeof tally) == sizeof tally ? 0 : 1);
    }
    ::close(report[1]);
    return {pid, report[0]};
}

// The tally of a process once it has ended; none when it did not report and end cleanly.
std::optional<Tally> finish_process(const Process& process) {
    Tally tally;
    const bool got = ::read(process.report, &tally, sizeof tally) == sizeof tally;
    ::close(process.report);
    int status = 0;
    if (process.pid <= 0 || ::waitpid(process.pid, &status, 0) != process.pid || !got ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return tally;
}

void expect_clean(const std::string& who, const std::optional<Tally>& tally) {
    ASSERT_TRUE(tally.has_value()) << who << " did not report";
    std::ostringstream seen;
    seen << who << ": " << tally->failed_saves << " failed saves, " << tally->partial_files
         << " partial files, " << tally->partial_loads << " partial loads, " << tally->missing_loads
         << " missing loads, " << tally->failed_loads
         << " failed loads; first error: " << tally->first_error;
    EXPECT_EQ(tally->failed_saves, 0) << seen.str();
    EXPECT_EQ(tally->partial_files, 0) << seen.str();
    EXPECT_EQ(tally->partial_loads, 0) << seen.str();
    EXPECT_EQ(tally->missing_loads, 0) << seen.str();
    std::cout << seen.str() << '\n';
}

TEST_F(TwoCopies, NeverSeeAPartialDocument) {
    int start[2];
    int stop[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const Process copies[2] = {start_process(start, [&] { return run_copy(0); }),
                               start_process(start, [&] { return run_copy(1); })};
    const Process reader = start_process(start, [&] {
        ::close(stop[1]);
        return run_reader(stop[0]);
    });
    ::close(stop[0]);
    ::close(start[0]);
    ::close(start[1]);  // all three begin now

    const auto first = finish_process(copies[0]);
    const auto second = finish_process(copies[1]);
    ::close(stop[1]);
    const auto loads = finish_process(reader);
    expect_clean("copy 0", first);
    expect_clean("copy 1", second);
    expect_clean("the reader", loads);

    // Whatever was saved last, both names hold whole documents afterwards.
    EXPECT_TRUE(is_a_whole_document(load_workspace_blocking(context, std::nullopt).value()));
    EXPECT_TRUE(is_a_whole_document(load_workspace_blocking(context, scope).value()));
}

// While another copy holds the cache, each of the three commands waits for it, and then does
// its work; the purge leaves the lock file in place.
TEST_F(TwoCopies, EachCommandWaitsWhileAnotherCopyHoldsTheCache) {
    const fs::path data_dir = temp.path() / "io.yelt.desktop";
    const std::function<bool()> commands[] = {
        [&] { return load_workspace_blocking(context, scope).has_value(); },
        [&] { return save_workspace_blocking(context, document(1), scope).has_value(); },
        [&] { return purge_workspaces_blocking(context.paths, lock).has_value(); },
    };
    for (std::size_t which = 0; which < std::size(commands); ++which) {
        test_support::HoldingChild other([&](const test_support::HoldingChild::Hold& hold) {
            if (auto held = lock_cache_across_processes(data_dir)) {
                hold();
            }
        });
        ASSERT_TRUE(other.ready()) << which;
        std::atomic<bool> done = false;
        bool answered = false;
        std::thread command([&] {
            answered = commands[which]();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done) << "command " << which << " did not wait";
        EXPECT_TRUE(other.finish());
        command.join();
        EXPECT_TRUE(answered) << which;
    }
    EXPECT_FALSE(fs::exists(data_dir / "member-workspaces"));
    EXPECT_TRUE(fs::is_regular_file(data_dir / "workspace-cache.lock"));
}

}  // namespace
}  // namespace yelt::workspace_cache
