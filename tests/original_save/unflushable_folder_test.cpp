// Folders the platform cannot flush: one that may be written and passed through but not listed
// (mode 0300, as a shared drop folder is), whose open for the flush is refused, and folders on a
// file system that keeps no flush for folders (fsync answers EINVAL). An original save, an export
// and a cache save there are answered and leave nothing that refuses a later save or start; a
// folder flush that fails (EIO) still fails each of them as it did.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "exports/export_file.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_finish.hpp"
#include "original_save/save_staging.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "original_save/store/save_store.hpp"
#include "save_flow_fixture.hpp"
#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"
#include "support/unprivileged_child.hpp"
#include "window/path_resolver.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::original_save::test {
namespace {

using yelt::test::FailingFileCalls;
using yelt::test::FileCall;

constexpr std::string_view bundle_id = "io.yelt.desktop";

// Gives the folder and everything in it to the user nobody.
void give_to_nobody(const fs::path& folder) {
    ASSERT_EQ(::chown(folder.c_str(), test_support::nobody_uid, test_support::nobody_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(
            ::lchown(entry.path().c_str(), test_support::nobody_uid, test_support::nobody_gid), 0);
    }
}

class UnflushableFolders : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(fs::create_directory(documents_)); }

    fs::path recovery() const {
        return recovery_directory_in(paths_.app_cache_dir().value(),
                                     original_recovery_directory_name);
    }

    // The start-up scan of the originals' store as a new run of the program makes it, then a
    // reservation: "saves go on", or what refuses them.
    std::string start(SaveStore& store) const {
        auto scanned = recover_original_saves(store, recovery());
        if (!scanned) {
            return "the start-up scan failed: " + scanned.error();
        }
        if (!scanned->empty()) {
            return "the start-up scan reports: " + scanned->front();
        }
        auto reserved = reserve_save_session(store, "main");
        if (!reserved) {
            return "the reservation is refused: " + reserved.error();
        }
        (void)abandon_save_session(store, "main", *reserved);
        return "saves go on";
    }

    // Begins a save of `bytes` as Documents/<name>: its session id, or the failure.
    std::expected<std::string, std::string> begin(SaveStore& store, const std::string& name,
                                                  const std::vector<std::uint8_t>& bytes) const {
        auto id = reserve_save_session(store, "main");
        if (!id) {
            return id;
        }
        if (auto staged = prepare_original_save(store, "main", *id, documents_ / name,
                                                digest_of(bytes), bytes.size());
            !staged) {
            return std::unexpected(staged.error());
        }
        return id;
    }

    // One whole save of `bytes` as Documents/<name>: the answer's text, or "failed: " and the
    // failure's.
    std::string save(SaveStore& store, const std::string& name,
                     const std::vector<std::uint8_t>& bytes) const {
        auto id = begin(store, name, bytes);
        if (!id) {
            return "failed: " + id.error();
        }
        if (auto written = append_save_chunk(store, "main", *id, bytes); !written) {
            return "failed: " + written.error();
        }
        auto finished = finish_save_session(store, "main", *id);
        return finished ? *finished : "failed: " + finished.error();
    }

    // A save begun in a run of the program that is killed before it writes: its record and
    // staging file stay for the next start.
    void save_killed_after_its_begin(const std::string& name) const {
        const pid_t run = ::fork();
        if (run == 0) {
            SaveStore store;
            if (start(store) == "saves go on" && begin(store, name, pattern_bytes(1000))) {
                ::raise(SIGKILL);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, 0), run);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the killed run could not begin its save";
    }

    // Two runs of the program: the first starts, saves report.pdf, saves once more, and begins
    // a save that is killed; the next one starts and settles what the killed one left. Each step
    // as one line.
    std::string two_runs() const {
        SaveStore first;
        std::string told = "start: " + start(first) + "\n";
        told += "save: " + save(first, "report.pdf", pattern_bytes(300'000)) + "\n";
        told += "next save: " + save(first, "second.pdf", pattern_bytes(1000)) + "\n";
        if (!fs::is_empty(recovery())) {
            told += "a record is left\n";
        }
        save_killed_after_its_begin("killed.pdf");
        SaveStore next;
        told += "next start: " + start(next) + "\n";
        if (!fs::is_empty(recovery())) {
            told += "a record is left after the next start\n";
        }
        return told;
    }

    test_support::PrivateHome home_;
    const window::PathResolver paths_{std::string(bundle_id)};
    const fs::path documents_ = home_.home() / "Documents";
};

TEST_F(UnflushableFolders, ASaveIntoAFolderThatCannotBeListedAnswersAndLeavesNoRecord) {
    const std::string expected =
        "start: saves go on\nsave: " + (documents_ / "report.pdf").native() +
        "\nnext save: " + (documents_ / "second.pdf").native() + "\nnext start: saves go on\n";
    struct Case {
        const char* name;
        bool real_folder;  // a folder of mode 0300, else the fault layer refusing its open
    };
    for (const Case c : {Case{"a folder of mode 0300", true},
                         Case{"the folder's open refused with EACCES", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.home() / "cache");
        fs::remove_all(documents_);
        ASSERT_TRUE(fs::create_directory(documents_));
        std::string told;
        if (c.real_folder) {
            ASSERT_EQ(::chmod(documents_.c_str(), 0300), 0);
            if (test_support::running_as_root()) {
                // Root reads every folder: the runs are made by a user who is not root.
                give_to_nobody(home_.home());
                told = test_support::run_as_nobody([&] {
                           return two_runs();
                       }).value_or("the runs as nobody did not end");
            } else {
                told = two_runs();
            }
            ASSERT_EQ(::chmod(documents_.c_str(), 0700), 0);
        } else {
            FailingFileCalls refused(documents_, FileCall::open_folder, EACCES);
            told = two_runs();
            EXPECT_TRUE(refused.fired());
        }
        EXPECT_EQ(told, expected);
        // Both saves whole under their names, and the killed one's staging file gone.
        EXPECT_EQ(names_in(documents_), (std::vector<std::string>{"report.pdf", "second.pdf"}));
        const auto saved = pattern_bytes(300'000);
        EXPECT_TRUE(file_text(documents_ / "report.pdf") ==
                    std::string(saved.begin(), saved.end()));
    }
}

// An original save, an export, a cache save and a purge where every folder's flush answers
// EINVAL (a file system that keeps no flush for folders) are answered; where it answers EIO they
// fail.
TEST_F(UnflushableFolders, AFolderFlushThatIsNotKeptGoesOnAndOneThatFailsFails) {
    test_support::MemoryVault vault;
    workspace_cache::WorkspaceLock lock;
    const workspace_cache::CacheContext cache{paths_, std::string(bundle_id), vault, lock};
    const std::string workspace = R"({"schemaVersion":1,"tenantId":"acme","n":1})";
    const std::string eio = os_error_text(EIO);
    // A save of the scope, then its load: "saved" when the load gives the saved workspace back.
    const auto cache_saved = [&](std::optional<std::string> scope) -> std::string {
        auto saved = workspace_cache::save_workspace_blocking(cache, workspace, scope);
        if (!saved) {
            return "failed: " + saved.error();
        }
        auto loaded = workspace_cache::load_workspace_blocking(cache, scope);
        return loaded && *loaded == workspace ? "saved" : "not loaded";
    };
    struct Operation {
        const char* name;
        std::function<std::string()> run;
        std::string answered;         // where a folder's flush answers EINVAL
        std::string failed_with_eio;  // where it answers EIO
    };
    const std::vector<Operation> operations = {
        {"an original save",
         [&] {
             SaveStore store;
             const std::string started = start(store);
             if (started != "saves go on") {
                 return started;
             }
             std::string told = save(store, "report.pdf", pattern_bytes(1000));
             told += fs::is_empty(recovery()) ? "" : ", a record is left";
             SaveStore next;
             return told + ", next start: " + start(next);
         },
         (documents_ / "report.pdf").native() + ", next start: saves go on",
         "the start-up scan failed: " + std::string(messages::recovery_directory_unavailable)},
        {"a text export",
         [&] {
             auto path = exports::write_text_export(paths_, "notes.txt", "some notes",
                                                    std::chrono::system_clock::now());
             if (!path) {
                 return "failed: " + path.error();
             }
             return file_text(*path) == "some notes" ? fs::path(*path).filename().native()
                                                     : "not whole: " + *path;
         },
         "notes.txt", "failed: " + eio},
        {"a binary export",
         [&] {
             auto path = exports::write_binary_export(paths_, "scan.bin", pattern_bytes(5000));
             return path ? fs::path(*path).filename().native() : "failed: " + path.error();
         },
         "scan.bin", "failed: " + eio},
        {"a cache save", [&] { return cache_saved(std::nullopt); }, "saved", "failed: " + eio},
        {"a scoped cache save", [&] { return cache_saved("member-1"); }, "saved", "failed: " + eio},
        {"a purge after a cache save",
         [&] {
             auto saved = workspace_cache::save_workspace_blocking(cache, workspace, "member-1");
             if (!saved) {
                 return "failed: " + saved.error();
             }
             if (auto purged = workspace_cache::purge_workspaces_blocking(paths_, lock); !purged) {
                 return "failed: " + purged.error();
             }
             auto loaded = workspace_cache::load_workspace_blocking(cache, "member-1");
             return loaded && !loaded->has_value() ? std::string("purged") : "not purged";
         },
         "purged", "failed: " + eio},
    };
    for (const int error : {EINVAL, EIO}) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " " + os_error_text(error));
            for (const char* folder : {"cache", "data", "Downloads"}) {
                fs::remove_all(home_.home() / folder);
            }
            fs::remove_all(documents_);
            ASSERT_TRUE(fs::create_directory(documents_));
            FailingFileCalls flushes(home_.home(), FileCall::folder_flush, error);
            EXPECT_EQ(operation.run(),
                      error == EINVAL ? operation.answered : operation.failed_with_eio);
            EXPECT_TRUE(flushes.fired());
        }
    }
}

}  // namespace
}  // namespace yelt::original_save::test
