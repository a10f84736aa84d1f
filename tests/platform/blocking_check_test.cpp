#include "platform/blocking_check.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/credential_entry.hpp"
#include "platform/durable_folders.hpp"
#include "platform/lock_file.hpp"
#include "platform/relative_open.hpp"
#include "platform/secret_service_vault.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "support/blocking_check_build.hpp"
#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"

namespace yelt::platform {
namespace {

namespace fs = std::filesystem;
using test_support::blocking_is_checked;
using test_support::MemoryVault;
using test_support::TempDir;

// What the check writes before it ends the program, for the call named.
std::string refusal_of(std::string_view call) {
    return std::string(call) + " was called on a thread that must not wait on files or the vault";
}

// Everything an entry point needs, made by the test before it marks a thread: the call alone
// runs marked. The death tests fork with no other thread running (the default style), so what
// a child leaves behind when it ends is cleaned up by the test that made it.
struct Ground {
    Ground() {
        lock.emplace(*LockFile::open(dir.path() / "lock"));
        entry.emplace(*VaultEntry::open(vault, "Yelt", "key"));
    }

    TempDir dir;
    UniqueFd directory{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    UniqueFd file{::open((dir.path() / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    MemoryVault vault;
    std::optional<LockFile> lock;
    std::optional<VaultEntry> entry;
};

// One file or vault entry point of this layer, as a marked thread would call it.
struct EntryPoint {
    std::string_view call;
    std::function<void(Ground&)> run;
};

std::vector<EntryPoint> entry_points() {
    static const std::uint8_t byte = 7;
    return {
        {"write_all",
         [](Ground& g) {
             (void)write_all(g.file.get(), {&byte, 1});
         }},
        {"open_relative",
         [](Ground& g) {
             (void)open_relative(g.directory.get(), "file", O_RDONLY);
         }},
        {"remove_if_same",
         [](Ground& g) {
             (void)remove_if_same(g.directory.get(), "file", g.file.get());
         }},
        {"link_open_file",
         [](Ground& g) {
             (void)link_open_file(g.file.get(), g.directory.get(), "again");
         }},
        {"flush_folder",
         [](Ground& g) {
             (void)flush_folder(g.dir.path());
         }},
        {"make_directories_durably",
         [](Ground& g) {
             (void)make_directories_durably(g.dir.path() / "a" / "b");
         }},
        {"LockFile::open",
         [](Ground& g) {
             (void)LockFile::open(g.dir.path() / "other.lock");
         }},
        {"LockFile::try_lock",
         [](Ground& g) {
             (void)g.lock->try_lock();
         }},
        {"LockFile::lock",
         [](Ground& g) {
             (void)g.lock->lock();
         }},
        {"VaultEntry::open",
         [](Ground& g) {
             (void)VaultEntry::open(g.vault, "Yelt", "other");
         }},
        {"VaultEntry::read",
         [](Ground& g) {
             (void)g.entry->read();
         }},
        {"VaultEntry::write",
         [](Ground& g) {
             (void)g.entry->write("value");
         }},
        {"VaultEntry::remove",
         [](Ground& g) {
             (void)g.entry->remove();
         }},
        {"SecretServiceVault::connect",
         [](Ground&) {
             (void)SecretServiceVault().connect();
         }},
        {"SecretServiceVault::read_blob",
         [](Ground&) {
             (void)SecretServiceVault().read_blob("key.Yelt");
         }},
        {"SecretServiceVault::write_blob",
         [](Ground&) {
             (void)SecretServiceVault().write_blob(VaultItemName{"key.Yelt", "key"}, {&byte, 1});
         }},
        {"SecretServiceVault::delete_blob",
         [](Ground&) {
             (void)SecretServiceVault().delete_blob("key.Yelt");
         }},
    };
}

TEST(BlockingCheckDeathTest, EveryFileAndVaultEntryPointEndsTheProgramOnAMarkedThread) {
    if (!blocking_is_checked) {
        GTEST_SKIP() << "the release build checks nothing";
    }
    Ground ground;
    for (const auto& entry : entry_points()) {
        SCOPED_TRACE(entry.call);
        EXPECT_DEATH(
            {
                ScopedDisallowBlocking marked;
                entry.run(ground);
            },
            refusal_of(entry.call));
    }
}

// The steps that may run on a marked thread lift the mark for their scope only: the mark is back
// once the scope ends.
TEST(BlockingCheckDeathTest, AnAllowedScopeLiftsTheMarkUntilItEnds) {
    if (!blocking_is_checked) {
        GTEST_SKIP() << "the release build checks nothing";
    }
    Ground ground;
    EXPECT_DEATH(
        {
            const std::uint8_t byte = 1;
            ScopedDisallowBlocking marked;
            {
                ScopedAllowBlocking closing_sessions;
                if (!write_all(ground.file.get(), {&byte, 1})) {
                    std::abort();
                }
            }
            std::fputs("the allowed scope ended\n", stderr);
            (void)write_all(ground.file.get(), {&byte, 1});
        },
        "the allowed scope ended\n" + refusal_of("write_all"));
}

// The mark is the marking thread's alone: another thread goes on waiting on files, and the
// marked thread is free again once its mark goes.
TEST(BlockingCheck, TheMarkHoldsOnlyForTheMarkingThreadWhileItLasts) {
    Ground ground;
    const std::uint8_t byte = 2;
    {
        ScopedDisallowBlocking marked;
        EXPECT_TRUE(blocking_disallowed());
        bool written = false;
        bool other_marked = true;
        std::thread other([&] {
            other_marked = blocking_disallowed();
            written = write_all(ground.file.get(), {&byte, 1}).has_value();
        });
        other.join();
        EXPECT_FALSE(other_marked);
        EXPECT_TRUE(written);
    }
    EXPECT_FALSE(blocking_disallowed());
    EXPECT_TRUE(write_all(ground.file.get(), {&byte, 1}).has_value());
    EXPECT_EQ(fs::file_size(ground.dir.path() / "file"), 2U);
}

}  // namespace
}  // namespace yelt::platform
