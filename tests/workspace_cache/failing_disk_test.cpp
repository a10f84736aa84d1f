// The cache on disks that fail: full, out of quota, failing or turned read-only at each write and
// flush; sealed files that are damaged or cannot be read; a cache that can only be read. In each
// a failure is answered with the system's text, no partial file stays under a final or pending
// name, the last good copy still loads, and once the condition ends every command works again.
// Real file systems and an unprivileged user where the test runs as root, the system-call fault
// layer otherwise.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/os_error.hpp"
#include "platform/lock_file.hpp"
#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "support/scoped_mounts.hpp"
#include "support/system_call_faults.hpp"
#include "support/unprivileged_child.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/unreadable_copies.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
using test_support::run_as_nobody;
using test_support::running_as_root;
using Scope = std::optional<std::string_view>;

constexpr std::string_view scope = "member-disk-1";
const std::string nothing = "(none)";

// A workspace of about 50 kB, told apart by `n`.
std::string document(int n) {
    std::string text =
        R"({"schemaVersion":1,"tenantId":"acme","n":)" + std::to_string(n) + R"(,"pad":")";
    text.append(50'000 - text.size(), static_cast<char>('a' + n % 26));
    return text + "\"}";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under the folder whose name marks it as pending.
std::vector<std::string> pending_files(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(folder, ignored), end; it != end;
         it.increment(ignored)) {
        if (it->path().extension() == ".pending") {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// Gives the whole tree to nobody and lets nobody reach it, so that permissions decide alone.
void give_to_nobody(const fs::path& home, const fs::path& tree) {
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (fs::path up = home / "data"; up != home; up = up.parent_path()) {
        ::chown(up.c_str(), test_support::nobody_uid, test_support::nobody_gid);
    }
    ::chown(tree.c_str(), test_support::nobody_uid, test_support::nobody_gid);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        ::lchown(entry.path().c_str(), test_support::nobody_uid, test_support::nobody_gid);
    }
}

class FailingDisk : public ::testing::Test {
  protected:
    fs::path data_dir() const { return home.data_home() / "io.yelt.desktop"; }
    fs::path member_file(std::string_view suffix) const {
        return data_dir() / "member-workspaces" / (std::string(scope) + std::string(suffix));
    }

    // The loaded document, "(none)", or the load's error text marked as such.
    std::string loaded(Scope under) {
        auto answer = load_workspace_blocking(context, under);
        if (!answer) {
            return "error: " + answer.error();
        }
        return answer->value_or(nothing);
    }
    std::string saved(const std::string& text, Scope under) {
        auto answer = save_workspace_blocking(context, text, under);
        return answer ? std::string("ok") : "error: " + answer.error();
    }
    std::string purged() {
        auto answer = purge_workspaces_blocking(context.paths, lock);
        return answer ? std::string("ok") : "error: " + answer.error();
    }

    test_support::PrivateHome home;
    test_support::MemoryVault vault;
    WorkspaceLock lock;
    const CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault,
                               lock};
};

// ENOSPC, EDQUOT, EIO and EROFS at every write and every flush of a save, plain and sealed,
// with and without hard links for the backup (without, the backup is a written copy).
TEST_F(FailingDisk, EachFailedWriteOrFlushOfASaveLeavesTheLastGoodCopy) {
    for (const Scope under : {Scope(), Scope(scope)}) {
        for (const bool hard_links : {true, false}) {
            for (const int error : {ENOSPC, EDQUOT, EIO, EROFS}) {
                for (const auto call : {yelt::test::FileCall::write, yelt::test::FileCall::flush}) {
                    for (int passing = 0;; ++passing) {
                        const std::string where =
                            std::string(under ? "sealed" : "plain") +
                            (hard_links ? "" : " without links") + ", " + os_error_text(error) +
                            (call == yelt::test::FileCall::write ? " at write " : " at flush ") +
                            std::to_string(passing);
                        ASSERT_EQ(saved(document(1), under), "ok") << where;
                        ASSERT_EQ(saved(document(1), under), "ok") << where;  // a backup too
                        bool fired = false;
                        std::string failed_path;
                        {
                            std::optional<yelt::test::PretendedFileSystem> no_links;
                            if (!hard_links) {
                                no_links.emplace(home.data_home(), MSDOS_SUPER_MAGIC, EPERM);
                            }
                            yelt::test::FailingFileCalls failing(home.data_home(), call, error,
                                                                 passing);
                            const auto answer = saved(document(2), under);
                            fired = failing.fired();
                            failed_path = failing.failed_path();
                            if (fired) {
                                EXPECT_EQ(answer, "error: " + os_error_text(error)) << where;
                            } else {
                                EXPECT_EQ(answer, "ok") << where;
                            }
                        }
                        EXPECT_EQ(pending_files(data_dir()), std::vector<std::string>()) << where;
                        // Only the flush of the folder comes after the new file is in place.
                        const bool placed = !fired || fs::is_directory(failed_path);
                        EXPECT_EQ(loaded(under), document(placed ? 2 : 1)) << where;
                        // The condition ends: the next save works.
                        EXPECT_EQ(saved(document(3), under), "ok") << where;
                        EXPECT_EQ(loaded(under), document(3)) << where;
                        if (!fired) {
                            break;
                        }
                    }
                }
            }
        }
    }
}

// A real disk that fills up: a small tmpfs under the data folder, filled to its last byte, and
// filled to all but a few pages so that the save fails half-way through its pending file.
TEST_F(FailingDisk, AFullDiskFailsTheSaveAndFreesItsSpace) {
    if (!running_as_root()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    test_support::SmallTmpfs disk(home.data_home(), 2 * 1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.failure();
    }
    const std::string full = "error: " + os_error_text(ENOSPC);
    for (const Scope under : {Scope(), Scope(scope)}) {
        for (const std::size_t spare : {std::size_t{0}, std::size_t{24 * 1024}}) {
            ASSERT_EQ(saved(document(1), under), "ok");
            ASSERT_TRUE(disk.fill(spare));
            EXPECT_EQ(saved(document(2), under), full) << spare;
            EXPECT_EQ(pending_files(data_dir()), std::vector<std::string>()) << spare;
            EXPECT_EQ(loaded(under), document(1)) << spare;
            disk.empty();
            EXPECT_EQ(saved(document(2), under), "ok") << spare;
            EXPECT_EQ(loaded(under), document(2)) << spare;
        }
    }
    EXPECT_EQ(purged(), "ok");
}

// A sealed file that does not open: the load answers its backup, and the saves that follow never
// push that backup out with the file of no use.
TEST_F(FailingDisk, ASealedFileThatDoesNotOpenLoadsItsBackup) {
    struct Condition {
        std::string name;
        std::function<void()> make;
        bool as_nobody = false;  // the commands run as an unprivileged user
    };
    std::optional<yelt::test::FailingFileCalls> failing_reads;
    const Condition conditions[] = {
        {"one byte changed at 20,000",
         [&] {
             std::fstream file(member_file(".sealed"),
                               std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(20'000);
             const char byte = static_cast<char>(file.get() ^ 0x01);
             file.seekp(20'000);
             file.put(byte);
         }},
        {"reads fail with EIO",
         [&] {
             failing_reads.emplace(member_file(".sealed"), yelt::test::FileCall::read, EIO);
         }},
        {"no read permission",
         [&] {
             give_to_nobody(home.home(), data_dir());
             fs::permissions(member_file(".sealed"), fs::perms::none);
         },
         true},
    };
    for (const auto& condition : conditions) {
        if (condition.as_nobody && !running_as_root()) {
            std::cout << "skipped without root: " << condition.name << '\n';
            continue;
        }
        // Each step as the member runs it: in this process, or as nobody.
        const auto step = [&](const std::function<std::string()>& work) {
            return condition.as_nobody ? run_as_nobody(work).value_or("child failed") : work();
        };
        fs::remove_all(data_dir());
        ASSERT_EQ(saved(document(1), scope), "ok");
        ASSERT_EQ(saved(document(2), scope), "ok");
        const std::string good_backup = read_file(member_file(".sealed.backup"));
        condition.make();

        EXPECT_EQ(step([&] { return loaded(scope); }), document(1)) << condition.name;
        EXPECT_EQ(step([&] { return saved(document(3), scope); }), "ok") << condition.name;
        failing_reads.reset();
        EXPECT_TRUE(read_file(member_file(".sealed.backup")) == good_backup)
            << condition.name << ": the readable backup was replaced";
        EXPECT_EQ(step([&] { return loaded(scope); }), document(3)) << condition.name;
        // Once the current file opens again it becomes the backup as usual.
        EXPECT_EQ(step([&] { return saved(document(4), scope); }), "ok") << condition.name;
        EXPECT_EQ(step([&] { return loaded(scope); }), document(4)) << condition.name;
        (*lock.key.lock())->reset();  // as after a restart
        EXPECT_EQ(step([&] { return loaded(scope); }), document(4)) << condition.name;
        EXPECT_EQ(step([&] { return saved(document(5), scope); }), "ok") << condition.name;
        EXPECT_EQ(step([&] { return loaded(scope); }), document(5)) << condition.name;
    }
}

// The only copy of a workspace that cannot be read (no backup beside it): the load answers
// nothing, as for any file that does not open, but no later save rotates it away: it is set
// aside under a name of its own, byte for byte, and a newer such file is set aside beside it.
TEST_F(FailingDisk, AnUnreadableOnlyCopySurvivesLaterSaves) {
    struct Condition {
        std::string name;
        std::function<void()> make;
        std::function<void()> undo;
        bool as_nobody = false;  // the commands run as an unprivileged user (root reads all)
    };
    const auto damage = [&] {
        std::fstream file(member_file(".sealed"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(20'000);
        const char byte = static_cast<char>(file.get() ^ 0x01);
        file.seekp(20'000);
        file.put(byte);
    };
    const Condition conditions[] = {
        {"one byte changed at 20,000", damage,
         [] {
         }},
        {"mode 000",
         [&] {
             if (running_as_root()) {
                 give_to_nobody(home.home(), data_dir());
             }
             fs::permissions(member_file(".sealed"), fs::perms::none);
         },
         [&] {
             fs::permissions(member_file(".sealed.unreadable"),
                             fs::perms::owner_read | fs::perms::owner_write);
         },
         running_as_root()},
    };
    for (const auto& condition : conditions) {
        const auto step = [&](const std::function<std::string()>& work) {
            return condition.as_nobody ? run_as_nobody(work).value_or("child failed") : work();
        };
        fs::remove_all(data_dir());
        ASSERT_EQ(saved(document(1), scope), "ok");
        ASSERT_FALSE(fs::exists(member_file(".sealed.backup")));
        // Read before the mode is taken away; a damaged file is read as damaged.
        std::string only_copy = read_file(member_file(".sealed"));
        condition.make();
        if (!condition.as_nobody &&
            fs::status(member_file(".sealed")).permissions() != fs::perms::none) {
            only_copy = read_file(member_file(".sealed"));
        }

        EXPECT_EQ(step([&] { return loaded(scope); }), nothing) << condition.name;
        for (int n = 2; n <= 4; ++n) {
            EXPECT_EQ(step([&] { return saved(document(n), scope); }), "ok") << condition.name;
            EXPECT_EQ(step([&] { return loaded(scope); }), document(n)) << condition.name;
        }
        condition.undo();
        EXPECT_TRUE(read_file(member_file(".sealed.unreadable")) == only_copy)
            << condition.name << ": the only copy was rotated away";

        // A newer file that does not open is set aside beside it; one that opens never is.
        damage();
        const std::string newer = read_file(member_file(".sealed"));
        EXPECT_EQ(step([&] { return saved(document(5), scope); }), "ok") << condition.name;
        EXPECT_TRUE(read_file(member_file(".sealed.unreadable")) == only_copy) << condition.name;
        EXPECT_TRUE(read_file(member_file(".sealed.unreadable.2")) == newer) << condition.name;
        EXPECT_EQ(step([&] { return saved(document(6), scope); }), "ok") << condition.name;
        EXPECT_TRUE(read_file(member_file(".sealed.unreadable.2")) == newer) << condition.name;
        EXPECT_FALSE(fs::exists(member_file(".sealed.unreadable.3"))) << condition.name;
        EXPECT_EQ(step([&] { return loaded(scope); }), document(6)) << condition.name;
        EXPECT_EQ(purged(), "ok");
        EXPECT_FALSE(fs::exists(member_file(".sealed.unreadable")));
        EXPECT_FALSE(fs::exists(member_file(".sealed.unreadable.2")));
    }
}

yelt::test::FlushedIdentity identity_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

bool was_flushed(const yelt::test::FlushLog& log, const yelt::test::FlushedIdentity& identity) {
    const auto flushed = log.flushed_identities();
    return std::find(flushed.begin(), flushed.end(), identity) != flushed.end();
}

// A save that answers ok finds its folders after a power loss: every folder it made is on the
// disk, its parent flushed after it was made; so is the file it put in place.
TEST_F(FailingDisk, TheFirstSaveFlushesTheFoldersItMakes) {
    for (const Scope under : {Scope(), Scope(scope)}) {
        fs::remove_all(home.data_home());
        yelt::test::FlushLog log;
        ASSERT_EQ(saved(document(1), under), "ok");
        const fs::path folder = under ? data_dir() / "member-workspaces" : data_dir();
        for (fs::path made = folder; made != home.data_home().parent_path();
             made = made.parent_path()) {
            EXPECT_TRUE(was_flushed(log, identity_of(made.parent_path())))
                << made << " was made, its parent never flushed";
        }
    }
}

// Once the purge answers, what it removed stays removed after a power loss: the folder of every
// removed name is flushed, the member-workspaces folder before its own name goes.
TEST_F(FailingDisk, APurgeIsOnTheDiskBeforeItAnswers) {
    ASSERT_EQ(saved(document(1), Scope()), "ok");
    ASSERT_EQ(saved(document(1), scope), "ok");
    ASSERT_EQ(saved(document(2), scope), "ok");
    const auto data = identity_of(data_dir());
    const auto members = identity_of(data_dir() / "member-workspaces");
    yelt::test::FlushLog log;
    ASSERT_EQ(purged(), "ok");
    const auto flushed = log.flushed_identities();
    ASSERT_FALSE(flushed.empty());
    EXPECT_EQ(flushed.back(), data);
    EXPECT_TRUE(was_flushed(log, members));
    EXPECT_FALSE(fs::exists(data_dir() / "member-workspaces"));
    EXPECT_FALSE(fs::exists(data_dir() / "sample-workspace-v1.json"));
}

// Without any readable copy the load still answers nothing, and the next save starts afresh:
// both files damaged, or the key lost (the old files do not open under a new one).
TEST_F(FailingDisk, WithoutAReadableCopyALoadAnswersNothing) {
    ASSERT_EQ(saved(document(1), scope), "ok");
    ASSERT_EQ(saved(document(2), scope), "ok");
    for (const char* suffix : {".sealed", ".sealed.backup"}) {
        const auto path = member_file(suffix);
        std::string bytes = read_file(path);
        bytes[20'000] ^= 0x01;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    EXPECT_EQ(loaded(scope), nothing);
    EXPECT_EQ(saved(document(3), scope), "ok");
    EXPECT_EQ(loaded(scope), document(3));

    vault.delete_blob("yelt-workspace-cache-key-v1.io.yelt.desktop.oidc");
    (*lock.key.lock())->reset();
    EXPECT_EQ(loaded(scope), nothing);
    EXPECT_EQ(saved(document(4), scope), "ok");
    EXPECT_EQ(loaded(scope), document(4));
}

// The files of the scope's folder, by name.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The vault's key lost and later back, twice: each file that does not open under the key of the
// moment is set aside and none replaces another, so key A's document, set aside when key B took
// over, still opens once A is back and B's file has been set aside too. Loads answer as for any
// file that does not open. Beyond three copies the oldest goes first; the purge takes them all.
TEST_F(FailingDisk, EachUnreadableFileIsKeptAcrossKeySwitches) {
    const std::string key_target = "yelt-workspace-cache-key-v1.io.yelt.desktop.oidc";
    struct Key {
        test_support::MemoryVault::Item stored;
        CacheKey bytes{};
    };
    // Each run of the program has a lock of its own, which knows no file and no key yet.
    auto run = std::make_unique<WorkspaceLock>();
    const auto in_run = [&] {
        return CacheContext{context.paths, context.bundle_id, vault, *run};
    };
    const auto saved = [&](int n) -> std::string {
        const auto answer = save_workspace_blocking(in_run(), document(n), scope);
        return answer ? "ok" : "error: " + answer.error();
    };
    const auto loaded = [&]() -> std::string {
        const auto answer = load_workspace_blocking(in_run(), scope);
        return answer ? answer->value_or(nothing) : "error: " + answer.error();
    };
    const auto key_now = [&] {
        return Key{vault.raw(key_target).value(), (*run->key.lock())->value()};
    };
    // The next run finds `key` in the vault, or none (the vault lost it).
    const auto next_run_with = [&](const std::optional<Key>& key) {
        if (key) {
            vault.put_raw(key_target, key->stored.user_name, key->stored.blob);
        } else {
            ASSERT_TRUE(vault.delete_blob(key_target).has_value());
        }
        run = std::make_unique<WorkspaceLock>();
    };
    const auto opens_to = [&](std::string_view suffix, const Key& key, int n) {
        return open_sealed_workspace(key.bytes, scope, read_file(member_file(suffix))) ==
               document(n);
    };
    const std::string sealed_name = std::string(scope) + ".sealed";

    ASSERT_EQ(saved(1), "ok");
    const Key a = key_now();
    next_run_with(std::nullopt);
    EXPECT_EQ(loaded(), nothing);
    ASSERT_EQ(saved(2), "ok");
    ASSERT_EQ(saved(3), "ok");
    const Key b = key_now();
    ASSERT_NE(a.bytes, b.bytes);
    EXPECT_TRUE(opens_to(".sealed.unreadable", a, 1));

    // Key A is back: none of B's files opens, and B's last one is set aside beside A's.
    next_run_with(a);
    EXPECT_EQ(loaded(), nothing);
    ASSERT_EQ(saved(4), "ok");
    EXPECT_EQ(loaded(), document(4));
    EXPECT_TRUE(opens_to(".sealed.unreadable", a, 1)) << "key A's document is gone";
    EXPECT_TRUE(opens_to(".sealed.unreadable.2", b, 3)) << "key B's document is gone";

    // Key B again (its backup opens), then A again: four such files, each under the name it was
    // set aside under.
    next_run_with(b);
    EXPECT_EQ(loaded(), document(3));
    ASSERT_EQ(saved(5), "ok");
    next_run_with(a);
    ASSERT_EQ(saved(6), "ok");
    EXPECT_EQ(loaded(), document(6));
    EXPECT_EQ(
        names_in(data_dir() / "member-workspaces"),
        (std::set<std::string>{sealed_name, sealed_name + ".backup", sealed_name + ".unreadable",
                               sealed_name + ".unreadable.2", sealed_name + ".unreadable.3",
                               sealed_name + ".unreadable.4"}));
    EXPECT_TRUE(opens_to(".sealed.unreadable", a, 1));
    EXPECT_TRUE(opens_to(".sealed.unreadable.2", b, 3));
    EXPECT_TRUE(opens_to(".sealed.unreadable.3", a, 4));
    EXPECT_TRUE(opens_to(".sealed.unreadable.4", b, 5));

    EXPECT_EQ(purged(), "ok");
    EXPECT_FALSE(fs::exists(data_dir() / "member-workspaces"));
}

// A save that sets a file aside and then fails (its pending name is taken by a folder): the
// set-aside and the removal of the oldest copy are flushed before the save goes on, and the
// saves that retry keep that file once, not once each. With and without hard links (without,
// each copy is written, so only its bytes tell it is the same file).
TEST_F(FailingDisk, ASetAsideIsOnTheDiskAndKeptOnceWhenTheSaveFails) {
    const auto damage = [&] {
        std::string bytes = read_file(member_file(".sealed"));
        bytes[20'000] ^= 0x01;
        std::ofstream(member_file(".sealed"), std::ios::binary | std::ios::trunc) << bytes;
        return bytes;
    };
    for (const bool hard_links : {true, false}) {
        const std::string where = hard_links ? "with hard links" : "without hard links";
        fs::remove_all(data_dir());
        std::optional<yelt::test::PretendedFileSystem> no_links;
        if (!hard_links) {
            no_links.emplace(home.data_home(), MSDOS_SUPER_MAGIC, EPERM);
        }
        // As many damaged copies set aside already as are kept, so the next one pushes out the
        // oldest.
        constexpr int kept = static_cast<int>(max_unreadable_copies);
        const std::string newest = ".sealed.unreadable." + std::to_string(kept + 1);
        ASSERT_EQ(saved(document(1), scope), "ok") << where;
        for (int n = 2; n <= kept + 1; ++n) {
            damage();
            ASSERT_EQ(saved(document(n), scope), "ok") << where;
        }
        ASSERT_TRUE(fs::exists(member_file(".sealed.unreadable"))) << where;
        const std::string unreadable = damage();
        fs::create_directories(member_file(".sealed.pending") / "child");

        {
            // The save fails before its replacement flushes the folder, so only the set-aside
            // can have flushed it.
            const yelt::test::FlushLog flushes;
            EXPECT_EQ(saved(document(kept + 2), scope), "error: " + os_error_text(EISDIR)) << where;
            EXPECT_TRUE(was_flushed(flushes, identity_of(data_dir() / "member-workspaces")))
                << where << ": the set-aside was not flushed";
        }
        EXPECT_FALSE(fs::exists(member_file(".sealed.unreadable"))) << where;
        EXPECT_TRUE(read_file(member_file(newest)) == unreadable) << where;
        EXPECT_EQ(saved(document(kept + 2), scope), "error: " + os_error_text(EISDIR)) << where;

        fs::remove_all(member_file(".sealed.pending"));
        EXPECT_EQ(saved(document(kept + 2), scope), "ok") << where;
        EXPECT_EQ(loaded(scope), document(kept + 2)) << where;
        EXPECT_FALSE(fs::exists(member_file(".sealed.unreadable." + std::to_string(kept + 2))))
            << where;
        EXPECT_TRUE(read_file(member_file(newest)) == unreadable) << where;
        EXPECT_EQ(pending_files(data_dir()), std::vector<std::string>()) << where;
    }
}

// A cache that can only be read still loads; what must write (a save, a purge, a migration of a
// plain copy) answers why it cannot; and once the condition ends, everything works.
TEST_F(FailingDisk, ACacheThatCanOnlyBeReadStillLoads) {
    if (!running_as_root()) {
        GTEST_SKIP() << "read-only mounts and other users need root";
    }
    const std::string read_only = "error: " + os_error_text(EROFS);
    const std::string denied = "error: " + os_error_text(EACCES);
    const fs::path lock_file = data_dir() / "workspace-cache.lock";
    const fs::path plain_only = data_dir() / "member-workspaces" / "member-plain.json";
    struct Condition {
        std::string name;
        std::function<std::optional<test_support::ReadOnlyFolder>()> make;
        bool as_nobody;
        std::string refusal;
    };
    const auto no_write = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const Condition conditions[] = {
        {"read-only file system",
         [&] {
             return std::optional<test_support::ReadOnlyFolder>(std::in_place, home.data_home());
         },
         false, read_only},
        {"read-only lock file",
         [&] {
             give_to_nobody(home.home(), data_dir());
             fs::permissions(lock_file, fs::perms::owner_read | fs::perms::others_read);
             return std::optional<test_support::ReadOnlyFolder>();
         },
         true, denied},
        {"read-only data folder without a lock file",
         [&] {
             fs::remove(lock_file);
             give_to_nobody(home.home(), data_dir());
             fs::permissions(data_dir(), no_write);
             fs::permissions(data_dir() / "member-workspaces", no_write);
             return std::optional<test_support::ReadOnlyFolder>();
         },
         true, denied},
    };
    for (const auto& condition : conditions) {
        fs::remove_all(data_dir());
        ASSERT_EQ(saved(document(1), scope), "ok");
        ASSERT_EQ(saved(document(2), std::nullopt), "ok");
        std::ofstream(plain_only) << document(3);
        {
            auto mount = condition.make();
            if (mount && !mount->mounted()) {
                GTEST_SKIP() << mount->failure();
            }
            const auto step = [&](const std::function<std::string()>& work) {
                return condition.as_nobody ? run_as_nobody(work).value_or("child failed") : work();
            };
            (*lock.key.lock())->reset();  // the key comes from the vault, which is not a file
            EXPECT_EQ(step([&] { return loaded(scope); }), document(1)) << condition.name;
            EXPECT_EQ(step([&] { return loaded(std::nullopt); }), document(2)) << condition.name;
            EXPECT_EQ(step([&] { return loaded("member-nothing-here"); }), nothing)
                << condition.name;
            EXPECT_EQ(step([&] { return loaded("member-plain"); }), condition.refusal)
                << condition.name;
            EXPECT_EQ(step([&] { return saved(document(4), scope); }), condition.refusal)
                << condition.name;
            EXPECT_EQ(step([&] { return saved(document(4), std::nullopt); }), condition.refusal)
                << condition.name;
            EXPECT_EQ(step([&] { return purged(); }), condition.refusal) << condition.name;
            EXPECT_EQ(step([&] { return loaded(scope); }), document(1)) << condition.name;
        }
        fs::permissions(data_dir(), fs::perms::owner_all);
        EXPECT_EQ(loaded("member-plain"), document(3)) << condition.name;
        EXPECT_EQ(saved(document(4), scope), "ok") << condition.name;
        EXPECT_EQ(loaded(scope), document(4)) << condition.name;
        EXPECT_EQ(purged(), "ok") << condition.name;
        EXPECT_EQ(loaded(scope), nothing) << condition.name;
    }
}

// Whether another copy of the program could take the cache for writing right now.
bool a_writer_could_lock(const fs::path& lock_file) {
    auto other = platform::LockFile::open(lock_file);
    return other && other->try_lock().has_value();
}

bool a_reader_could_lock(const fs::path& lock_file) {
    auto other = platform::LockFile::open(lock_file);
    if (!other) {
        return false;
    }
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    return ::fcntl(other->fd(), F_OFD_SETLK, &shared) == 0;
}

// A vault that looks at the cache's lock from inside each read of the key.
class WatchingVault final : public platform::CredentialVault {
  public:
    WatchingVault(platform::CredentialVault& inner, std::function<void()> watch)
        : inner_(inner), watch_(std::move(watch)) {}
    std::expected<void, platform::VaultError> connect() override { return inner_.connect(); }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view target_name) override {
        watch_();
        return inner_.read_blob(target_name);
    }
    std::expected<void, platform::VaultError> write_blob(
        const platform::VaultItemName& name, std::span<const std::uint8_t> blob) override {
        return inner_.write_blob(name, blob);
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view target_name) override {
        return inner_.delete_blob(target_name);
    }

  private:
    platform::CredentialVault& inner_;
    std::function<void()> watch_;
};

// A load holds the lock shared with other copies of the program for all its file and vault
// work: a writer could not come in between, another reader could.
TEST_F(FailingDisk, ALoadHoldsTheSharedLockForItsFileAndVaultWork) {
    ASSERT_EQ(saved(document(1), scope), "ok");
    ASSERT_EQ(saved(document(2), std::nullopt), "ok");
    const fs::path lock_file = data_dir() / "workspace-cache.lock";
    int looks = 0;
    const auto look = [&] {
        ++looks;
        EXPECT_FALSE(a_writer_could_lock(lock_file)) << "look " << looks;
        EXPECT_TRUE(a_reader_could_lock(lock_file)) << "look " << looks;
    };
    WatchingVault watching(vault, look);
    WorkspaceLock fresh;  // no key cached yet: the load reads it from the vault
    const CacheContext watched{context.paths, context.bundle_id, watching, fresh};
    for (const Scope under : {Scope(scope), Scope()}) {
        const auto folder = under ? data_dir() / "member-workspaces" : data_dir();
        yelt::test::BeforeNextRead reading(folder, look);
        auto answer = load_workspace_blocking(watched, under);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, document(under ? 1 : 2));
    }
    EXPECT_EQ(looks, 3);  // the scoped load's key and file, the plain load's file
    EXPECT_TRUE(a_writer_could_lock(lock_file));
}

// A purge that cannot look into a folder, or remove what is in it, says so.
TEST_F(FailingDisk, APurgeThatCannotExamineAFolderFails) {
    if (!running_as_root()) {
        GTEST_SKIP() << "permission cases need another user than root";
    }
    const auto member_dir = data_dir() / "member-workspaces";
    struct Condition {
        std::string name;
        std::function<void()> make;
    };
    const Condition conditions[] = {
        {"member folder without read permission",
         [&] {
             fs::permissions(member_dir, fs::perms::owner_write | fs::perms::owner_exec);
         }},
        {"a folder inside without permissions",
         [&] {
             fs::create_directories(member_dir / "inner");
             std::ofstream(member_dir / "inner" / "file") << "x";
             give_to_nobody(home.home(), data_dir());
             fs::permissions(member_dir / "inner", fs::perms::none);
         }},
        {"data folder without search permission",
         [&] {
             fs::permissions(data_dir(), fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const auto& condition : conditions) {
        fs::remove_all(data_dir());
        ASSERT_EQ(saved(document(1), scope), "ok");
        give_to_nobody(home.home(), data_dir());
        condition.make();
        const auto answer = run_as_nobody([&] { return purged(); });
        EXPECT_EQ(answer, "error: " + os_error_text(EACCES)) << condition.name;
        fs::permissions(data_dir(), fs::perms::owner_all);
        fs::permissions(member_dir, fs::perms::owner_all);
        EXPECT_EQ(loaded(scope), document(1)) << condition.name;
        EXPECT_EQ(purged(), "ok") << condition.name;
        EXPECT_EQ(loaded(scope), nothing) << condition.name;
    }
}

// When the data folder itself cannot be looked up, whether it holds caches cannot be told, so
// the purge answers the system's error and never success. The lookups fail for every user, root
// included: a name that is a link to itself, a chain of more links than the kernel follows (40)
// leading to the real folder with its cache, and a folder above it whose name is too long.
TEST_F(FailingDisk, APurgeThatCannotExamineTheDataFolderItselfFails) {
    const fs::path real_dir = home.home() / "real-data";
    const std::string long_name(NAME_MAX + 1, 'n');
    const auto hide_data_dir = [&] {
        fs::rename(data_dir(), real_dir);
    };
    const auto bring_back_data_dir = [&] {
        fs::remove(data_dir());
        fs::rename(real_dir, data_dir());
    };
    struct Condition {
        std::string name;
        int error;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const Condition conditions[] = {
        {"a link to itself", ELOOP,
         [&] {
             hide_data_dir();
             fs::create_symlink(data_dir().filename(), data_dir());
         },
         bring_back_data_dir},
        {"41 links to the real folder", ELOOP,
         [&] {
             hide_data_dir();
             fs::create_symlink("hop-1", data_dir());
             for (int hop = 1; hop < 40; ++hop) {
                 fs::create_symlink("hop-" + std::to_string(hop + 1),
                                    home.data_home() / ("hop-" + std::to_string(hop)));
             }
             fs::create_symlink(real_dir, home.data_home() / "hop-40");
         },
         [&] {
             for (int hop = 1; hop <= 40; ++hop) {
                 fs::remove(home.data_home() / ("hop-" + std::to_string(hop)));
             }
             bring_back_data_dir();
         }},
        {"a folder name above it too long", ENAMETOOLONG,
         [&] { ::setenv("XDG_DATA_HOME", (home.home() / long_name).c_str(), 1); },
         [&] {
             ::setenv("XDG_DATA_HOME", home.data_home().c_str(), 1);
         }},
    };
    for (const auto& condition : conditions) {
        fs::remove_all(data_dir());
        ASSERT_EQ(saved(document(1), scope), "ok") << condition.name;
        ASSERT_EQ(saved(document(2), Scope()), "ok") << condition.name;
        condition.make();
        struct stat looked {};
        ASSERT_NE(::stat(context.paths.app_data_dir()->c_str(), &looked), 0) << condition.name;
        ASSERT_EQ(errno, condition.error) << condition.name;
        EXPECT_EQ(purged(), "error: " + os_error_text(condition.error)) << condition.name;
        condition.undo();
        // Once the folder can be looked up again its caches are all there, and a purge removes
        // them.
        EXPECT_EQ(loaded(scope), document(1)) << condition.name;
        EXPECT_EQ(loaded(Scope()), document(2)) << condition.name;
        EXPECT_EQ(purged(), "ok") << condition.name;
        EXPECT_EQ(loaded(scope), nothing) << condition.name;
        EXPECT_EQ(loaded(Scope()), nothing) << condition.name;
    }
}

}  // namespace
}  // namespace yelt::workspace_cache
