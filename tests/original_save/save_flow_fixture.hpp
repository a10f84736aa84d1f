/*
 * Supplies the fixture and helpers for tests that run saves against real directories. SetUp makes
 * the recovery directory private before handing it to the store, so a test can reserve and stage
 * at once. The session id ties the steps together: reserving gives it, staging uses it, and the
 * staged save is then looked up by it in the store.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "original_save/records/private_protection.hpp"
#include "original_save/save_staging.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save::test {

namespace fs = std::filesystem;

inline std::string digest_of(const std::vector<std::uint8_t>& bytes) {
    return hex_lower(sha256(bytes));
}

inline std::vector<std::uint8_t> pattern_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Gives 7, 38, 69 and so on. The pattern repeats every 251 bytes, which does not line up
        // with power-of-two chunks, so a chunk lost or put in the wrong place changes the content.
        bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    }
    return bytes;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().native());
    }
    // Directory iteration has no set order, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A store with a private recovery directory and a destination directory "Documents", both in a
// fresh temporary folder.
class SaveFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on a half-made store.
        ASSERT_EQ(::mkdir(recovery_.c_str(), 0700), 0);
        platform::UniqueFd directory(::open(recovery_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(apply_private_protection(build_private_security(), directory.get()));
        ASSERT_TRUE(fs::create_directory(documents_));
        store_.recovery_directory = recovery_;
    }

    std::string reserve() {
        auto id = reserve_save_session(store_, "main");
        EXPECT_TRUE(id.has_value()) << id.error();
        // The fallback lets the test go on to report its failures instead of reading a value that
        // is not there.
        return id.value_or("");
    }

    // Reserves and stages a save of `bytes` as Documents/<name>; gives the session id.
    std::string stage(const std::vector<std::uint8_t>& bytes,
                      const std::string& name = "report.pdf") {
        std::string id = reserve();
        auto staged = prepare_original_save(store_, "main", id, documents_ / name, digest_of(bytes),
                                            bytes.size());
        EXPECT_TRUE(staged.has_value()) << staged.error();
        return id;
    }

    StagedSave* staged(const std::string& id) {
        // An unknown id gives null, so callers check the pointer before using it.
        auto found = store_.sessions.find(id);
        return found == store_.sessions.end() ? nullptr : found->second.staged();
    }

    fs::path staging_path(const std::string& id) {
        StagedSave* save = staged(id);
        EXPECT_NE(save, nullptr);
        return save == nullptr ? fs::path() : documents_ / save->record.temporary;
    }

    // Must stay declared first: members are initialised in declaration order, and both paths below
    // are built from it.
    test_support::TempDir dir_;
    fs::path recovery_ = dir_.path() / "original-save-recovery-v1";
    fs::path documents_ = dir_.path() / "Documents";
    SaveStore store_;
};

}  // namespace yelt::original_save::test
