/*
 * Builds the home that crash cases run in and turns the outcome of a whole crash sweep into gtest
 * expectations. SetUp points HOME and the XDG variables into the fixture's root and creates the
 * folders there. The sweep empties that root before each run, so it gets fresh_root as a callback
 * to lay the same folders out again.
 */
#include "crash_home.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace yelt::test {

namespace fs = std::filesystem;

std::string member_document(int n, std::string_view tenant) {
    std::string text = R"({"schemaVersion":1,"tenantId":")" + std::string(tenant) + R"(","n":)" +
                       std::to_string(n) + R"(,"pad":")";
    const std::string mark = std::to_string(n) + ";";
    // Adds whole marks, so the text can pass 6000 slightly: for n = 12 the mark "12;" stops it at
    // 6000 to 6002 bytes, before the two closing characters.
    while (text.size() < 6000) {
        text += mark;
    }
    return text + "\"}";
}

std::optional<std::string> file_text(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CrashHomeTest::CrashHomeTest(std::vector<std::string> extra_folders)
    : extra_folders_(std::move(extra_folders)) {}

void CrashHomeTest::SetUp() {
    ::setenv("HOME", folders_.root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folders_.root / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folders_.root / ".cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folders_.root / ".config").c_str(), 1);
    fresh_root();
}

void CrashHomeTest::fresh_root() const {
    for (const char* folder : {".local/share", ".cache", ".config"}) {
        fs::create_directories(folders_.root / folder);
    }
    for (const auto& folder : extra_folders_) {
        fs::create_directories(folders_.root / folder);
    }
}

void CrashHomeTest::expect_every_crash_judged_well(const CrashCase& crash_case) {
    const auto outcome = crash_at_every_call(crash_case, folders_, [this] { fresh_root(); });
    EXPECT_TRUE(outcome.broken.empty()) << describe(crash_case, outcome);
    // Without a counted call the sweep would only judge runs that finished, and could pass without
    // testing a crash.
    EXPECT_GT(outcome.calls, 0) << crash_case.name << " made no call that was counted";
    EXPECT_TRUE(outcome.failures.empty()) << describe(crash_case, outcome);
}

}  // namespace yelt::test
