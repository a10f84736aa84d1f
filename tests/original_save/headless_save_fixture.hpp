#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "original_save/records/private_protection.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/unique_fd.hpp"
#include "support/headless_app.hpp"
#include "support/scripted_save_dialog.hpp"
#include "support/temp_dir.hpp"
#include "window/bridge/invoke_answer.hpp"

namespace yelt::original_save::test {

// What a write, an abort or an abandon answers when it did its work.
inline const window::InvokeAnswer done{true, Json(nullptr)};

inline window::InvokeAnswer error(std::string_view text) {
    return {false, Json(std::string(text))};
}

// The payload of a write of `length` bytes of `bytes`, from `at`, to the session `id`.
inline Json chunk_of(const std::string& id, const std::vector<std::uint8_t>& bytes, std::size_t at,
                     std::size_t length) {
    return {{"sessionId", id},
            {"bytes", std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                bytes.begin() + static_cast<long>(at + length))}};
}

// The program on the headless backend with a scripted Save dialog, saving into a folder of the
// test's own ("Documents"); the original store's recovery directory is private to the test too.
class HeadlessSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program.started());
        ASSERT_EQ(::mkdir(recovery.c_str(), 0700), 0);
        platform::UniqueFd directory(::open(recovery.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(apply_private_protection(build_private_security(), directory.get()));
        ASSERT_TRUE(std::filesystem::create_directory(documents));
        auto store = originals().store->lock();
        ASSERT_TRUE(store.has_value());
        (*store)->recovery_directory = recovery;
    }

    OriginalSaves& originals() { return program.handle().state<OriginalSaves>(); }

    std::shared_ptr<test_support::ScriptedSaveDialog> dialog =
        std::make_shared<test_support::ScriptedSaveDialog>();
    test_support::HeadlessApp program{test_support::HeadlessApp::Options{}, dialog};
    test_support::TempDir dir;
    std::filesystem::path recovery = dir.path() / "original-save-recovery-v1";
    std::filesystem::path documents = dir.path() / "Documents";
};

}  // namespace yelt::original_save::test
