// A running save holds its staging file and its recovery record locked, so that the start-up
// scan of another copy of the program, also one in a PID namespace of its own (where the
// writer's process id names no process, or another one), leaves the save's files alone.
#include <fcntl.h>
#include <unistd.h>

#include <span>

#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "platform/writer_lock.hpp"
#include "save_flow_fixture.hpp"
#include "support/own_pid_namespace.hpp"

namespace yelt::original_save::test {
namespace {

// What a claim from a descriptor of its own finds at `path`.
platform::WriterClaim claim_of(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return platform::claim_if_unheld(fd.get());
}

class SaveWriterLock : public SaveFlowTest {
  protected:
    fs::path record_path(const std::string& id) { return staged(id)->record_path; }
};

TEST_F(SaveWriterLock, AStagedSaveHoldsItsFilesUntilItEnds) {
    const auto bytes = pattern_bytes(1000);
    const std::string id = stage(bytes);
    const fs::path staging = staging_path(id);
    const fs::path record = record_path(id);
    EXPECT_EQ(claim_of(staging), platform::WriterClaim::Held);
    EXPECT_EQ(claim_of(record), platform::WriterClaim::Held);

    ASSERT_TRUE(append_save_chunk(store_, "main", id, bytes).has_value());
    auto saved = finish_save_session(store_, "main", id);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The staging file is the saved file now, and nobody holds it any more.
    EXPECT_EQ(claim_of(*saved), platform::WriterClaim::Claimed);
}

TEST_F(SaveWriterLock, AStartUpScanInAnotherPidNamespaceLeavesARunningSaveAlone) {
    const auto bytes = pattern_bytes(3000);
    const std::string id = stage(bytes);
    ASSERT_TRUE(append_save_chunk(store_, "main", id, std::span(bytes).first(1000)).has_value());
    const fs::path staging = staging_path(id);
    const fs::path record = record_path(id);

    test_support::InOwnPidNamespace other_copy([&] {
        // This process's id means nothing in there: the writer looks gone by it.
        const bool writer_looks_gone = writer_has_exited(staged(id)->record.writer_pid);
        SaveStore starting;
        auto found = recover_original_saves(starting, recovery_);
        if (!found) {
            return "failed: " + found.error();
        }
        return std::string(writer_looks_gone ? "writer looks gone" : "writer looks alive") + ", " +
               std::to_string(found->size()) + " messages";
    });
    if (!other_copy.refusal().empty()) {
        GTEST_SKIP() << "no PID namespace: " << other_copy.refusal();
    }
    EXPECT_EQ(other_copy.result(), "writer looks gone, 0 messages");
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(record));

    ASSERT_TRUE(append_save_chunk(store_, "main", id, std::span(bytes).subspan(1000)).has_value());
    auto saved = finish_save_session(store_, "main", id);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(file_text(*saved), std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(fs::is_empty(recovery_));
}

}  // namespace
}  // namespace yelt::original_save::test
