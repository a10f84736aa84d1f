#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scope = "member-crash";
constexpr int kills = 300;
constexpr auto time_bound = std::chrono::seconds(120);

// Document n: large enough that writing it takes a while, and different in every byte range,
// so that a mix of two documents cannot pass for either.
std::string document(long n) {
    std::string text =
        R"({"schemaVersion":1,"tenantId":"crash","n":)" + std::to_string(n) + R"(,"pad":")";
    const std::string mark = std::to_string(n) + ";";
    while (text.size() < 192 * 1024) {
        text += mark;
    }
    return text + "\"}";
}

long document_number(const std::string& text) {
    const auto at = text.find("\"n\":");
    return at == std::string::npos ? -1 : std::stol(text.substr(at + 4));
}

class SaveCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
        // The first save makes the key, which every forked child then shares.
        ASSERT_TRUE(save_workspace_blocking(context, document(0), scope).has_value());
    }

    // Forks a child that saves documents first, first + 1, ... and reports each finished one on
    // the pipe; kills it with SIGKILL after `delay`. Returns the last document reported.
    long save_until_killed(long first, std::chrono::microseconds delay) {
        int reports[2];
        if (::pipe(reports) != 0) {
            return -1;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(reports[0]);
            for (long n = first;; ++n) {
                if (!save_workspace_blocking(context, document(n), scope)) {
                    ::_exit(2);
                }
                (void)!::write(reports[1], &n, sizeof n);
            }
        }
        ::close(reports[1]);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
        long last = first - 1;
        long reported = 0;
        while (::read(reports[0], &reported, sizeof reported) == sizeof reported) {
            last = reported;
        }
        ::close(reports[0]);
        return last;
    }

    std::optional<std::string> open_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        auto locked = lock.key.lock();
        return open_sealed_workspace(***locked, scope, bytes);
    }

    test_support::TempDir temp;
    test_support::MemoryVault vault;
    WorkspaceLock lock;
    CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault, lock};
};

TEST_F(SaveCrash, AKilledSaveLeavesTheLastOrTheNextCompleteDocument) {
    const auto member_dir = temp.path() / "io.yelt.desktop" / "member-workspaces";
    const auto backup = member_dir / (std::string(scope) + ".sealed.backup");
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay_us(0, 40'000);
    const auto deadline = std::chrono::steady_clock::now() + time_bound;

    long last_finished = 0;
    int rounds = 0;
    for (; rounds < kills && std::chrono::steady_clock::now() < deadline; ++rounds) {
        last_finished =
            save_until_killed(last_finished + 1, std::chrono::microseconds(delay_us(random)));
        auto loaded = load_workspace_blocking(context, scope);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ASSERT_TRUE(loaded->has_value()) << "round " << rounds << ": no workspace";
        const long n = document_number(**loaded);
        // The save in flight may have reached its rename before it could report.
        ASSERT_TRUE(n == last_finished || n == last_finished + 1)
            << "round " << rounds << ": loaded " << n << ", last finished " << last_finished;
        ASSERT_EQ(**loaded, document(n)) << "round " << rounds;

        // The backup, once there, is always a complete earlier document.
        if (fs::exists(backup)) {
            const auto older = open_file(backup);
            ASSERT_TRUE(older.has_value()) << "round " << rounds << ": damaged backup";
            ASSERT_LE(document_number(*older), n);
            ASSERT_EQ(*older, document(document_number(*older)));
        }
        last_finished = n;
    }
    EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace yelt::workspace_cache
