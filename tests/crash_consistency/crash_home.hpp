#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash_runner.hpp"
#include "support/temp_dir.hpp"

namespace yelt::test {

// Document n of a member of `tenant`: a few kilobytes that differ in every byte range from any
// other document's.
std::string member_document(int n, std::string_view tenant);

// What the regular file at `path` holds; nothing when there is none (a link included).
std::optional<std::string> file_text(const std::filesystem::path& path);

// A member's home in a fresh temporary folder, which HOME and the XDG folders name while the test
// runs, with the folders a crash case works in beside it.
class CrashHomeTest : public ::testing::Test {
  protected:
    // `extra_folders`: the folders of the home, beside the XDG ones, that it has before the
    // program first runs.
    explicit CrashHomeTest(std::vector<std::string> extra_folders = {});

    void SetUp() override;

    // The folders a member's home has before the program first runs.
    void fresh_root() const;

    // Crashes the case at every call and expects the next start to judge each run well.
    void expect_every_crash_judged_well(const CrashCase& crash_case);

    test_support::TempDir temp_;
    CrashFolders folders_{temp_.path() / "home", temp_.path() / "keep", temp_.path() / "run.log"};

  private:
    std::vector<std::string> extra_folders_;
};

}  // namespace yelt::test
