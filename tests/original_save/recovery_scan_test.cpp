/*
 * Runs the scan that settles what interrupted saves left behind against real files and real
 * processes. A leftover is a staging file in a destination directory plus a JSON record of it in
 * the recovery directory; the fixture builds such pairs, a test disturbs them, and then the
 * returned messages, the state of the store and the files still on disk are compared. Child
 * processes stand in for ended, unreaped and running writers, since the record's writer id decides
 * much of the outcome. The recovery directory has to exist before a leftover is made, and the
 * staging file before its record, which stores the identity of that file.
 */
#include "original_save/recovery_scan.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "original_save/records/save_file_names.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "platform/writer_lock.hpp"
#include "store/staged_save_fixture.hpp"
#include "support/temp_dir.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;
using test_fixture::names_in;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    // Reaping the child before returning is what frees its id: without the wait it could still be
    // running or be a zombie. The tests rely on the id not being handed to a new process while
    // they use it.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A process that has ended but that nobody has reaped yet (a zombie): the id is still taken, by
// a process that will never write again. Reaped when this object goes away.
class UnreapedChild {
  public:
    UnreapedChild() : pid_(::fork()) {
        if (pid_ == 0) {
            ::_exit(0);
        }
        // Waits for the end without reaping it.
        siginfo_t info{};
        (void)::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    // WNOWAIT left the child waitable, so this call is the one that reaps it. Until then the
    // system cannot give its id to another process.
    ~UnreapedChild() { ::waitpid(pid_, nullptr, 0); }
    // A copy would wait for the same id a second time, after the first destructor had already
    // released it.
    UnreapedChild(const UnreapedChild&) = delete;
    UnreapedChild& operator=(const UnreapedChild&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The kernel ends the name with a newline, so callers compare with the name plus "\n". A process
// that is gone gives an empty string.
std::string command_name_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The state letter that /proc shows for a process.
char proc_state_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may itself contain ") ", so only the last occurrence ends it. In "7 (w) Z
    // (x) S 1" the first one would yield Z, a part of the name, while the last one yields the real
    // state S.
    auto close = stat.rfind(") ");
    return close == std::string::npos ? '?' : stat[close + 2];
}

// A child process that runs until this object goes away, under the command name `name` when
// given (as /proc shows it in its stat line, between parentheses).
class RunningChild {
  public:
    explicit RunningChild(const char* name = nullptr) {
        // The pipe keeps the child alive: it blocks reading from it until the parent closes the
        // write end. Nothing is ever written.
        if (::pipe(pipe_) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The name is set after the fork, in the child, so the parent may for a moment still
            // see the inherited name.
            if (name != nullptr) {
                (void)::prctl(PR_SET_NAME, name);
            }
            ::close(pipe_[1]);
            // The read returns at end of file, which comes only when no process holds the write
            // end any more. The child therefore had to close its own copy first, or it would wait
            // for itself forever.
            char ignored;
            (void)!::read(pipe_[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(pipe_[0]);
    }
    // Closing the write end must come before the wait, because it is what lets the child finish.
    // Children forked later inherit this end too and have to go first; the reverse order of
    // destruction of local variables sees to that.
    ~RunningChild() {
        ::close(pipe_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// What cannot be proven counts as still running. Id 0 names no writer, so the answer is false,
// whereas 4294967295 does not fit the range of process ids and cannot belong to a running one. A
// zombie counts as gone although its id is still taken.
TEST(WriterHasExited, OnlyForWritersThatAreProvablyGone) {
    RunningChild running;
    // A command name that reads like the end of the name and a zombie's state.
    RunningChild misleading("w) Z (x");
    UnreapedChild unreaped;
    // Confirms that the child really is a zombie here, so that the result expected below cannot
    // come from an id that is already free.
    ASSERT_EQ(proc_state_of(unreaped.pid()), 'Z');
    // Polls up to 2000 times with 1 ms between, so for about two seconds or a little more, until
    // the child has taken its name.
    for (int tries = 0; tries < 2000 && command_name_of(misleading.pid()) != "w) Z (x\n"; ++tries) {
        std::this_thread::sleep_for(1ms);
    }
    // Stops here if the name never arrived; otherwise the misleading case would pass with an
    // ordinary name and prove nothing.
    ASSERT_EQ(command_name_of(misleading.pid()), "w) Z (x\n");
    struct Case {
        const char* name;
        std::uint32_t pid;
        bool exited;
    };
    const std::vector<Case> cases = {
        {"no id", 0, false},
        {"this process", static_cast<std::uint32_t>(::getpid()), false},
        {"ended process", static_cast<std::uint32_t>(ended_process()), true},
        {"running process", static_cast<std::uint32_t>(running.pid()), false},
        {"running process named like a zombie", static_cast<std::uint32_t>(misleading.pid()),
         false},
        {"ended process not yet reaped", static_cast<std::uint32_t>(unreaped.pid()), true},
        {"id beyond any process", 4294967295U, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writer_has_exited(c.pid), c.exited) << c.name;
    }
}

// A cache directory in which the recovery directory of a store lies, and leftovers of an earlier
// run: a staging file in a destination directory and its record.
class RecoveryScan : public ::testing::Test {
  public:
    // The paths describe where the files are expected after the scan. A case that moves the record
    // or the staging file also updates the path here, so that the final checks look in the right
    // place.
    struct Leftover {
        std::string record_name;
        fs::path record;
        fs::path staging;
        // Other names of the staging file that must stay, still holding its bytes.
        std::vector<fs::path> kept;
    };

    // Uses mkdir with mode 0700 for the last component because the scan refuses a recovery
    // directory with ordinary permissions. Only the parents are made with default permissions.
    void make_private_recovery_directory() {
        fs::create_directories(cache_);
        ASSERT_EQ(::mkdir(recovery_.c_str(), 0700), 0);
    }

    // O_EXCL makes this fail when the path already exists, so a file has to be removed before it
    // is written again. The mode is set once more with fchmod because the process's umask may have
    // taken bits away from the one given to open.
    static void write_private(const fs::path& path, std::string_view bytes, mode_t mode = 0600) {
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        ASSERT_TRUE(file);
        ASSERT_EQ(::fchmod(file.get(), mode), 0);
        ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // O_PATH together with O_NOFOLLOW describes the entry itself, so a link is not silently
    // replaced by its target. A failure is recorded and a default identity returned, since a fatal
    // assertion cannot be used in a function that returns a value.
    static Identity identity_of(const fs::path& path, bool directory) {
        UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        auto identity = read_file_identity(fd.get(), directory);
        EXPECT_TRUE(identity.has_value()) << path;
        return identity.value_or(Identity{});
    }

    // Makes a leftover that the scan can settle if the writer is gone. Both names share the same
    // digits: digits D give ".yelt-original-D.part" for the staging file and
    // ".yelt-original-D.part.json" for the record. Empty digits are replaced by a new session id,
    // so that several leftovers in one test do not collide.
    Leftover leftover(std::uint32_t writer_pid, std::string digits = "") {
        if (digits.empty()) {
            digits = new_session_id().value();
        }
        fs::create_directories(destination_);
        Leftover made;
        std::string staging_name = ".yelt-original-" + digits + ".part";
        made.record_name = staging_name + ".json";
        made.record = recovery_ / made.record_name;
        made.staging = destination_ / staging_name;
        write_private(made.staging, "partial");
        RecoveryRecord record;
        record.parent = destination_.native();
        // The identities of the directory and of the file are stored besides their names, so that
        // another directory or file found later at the same path can be told apart.
        record.parent_identity = identity_of(destination_, true);
        record.temporary = staging_name;
        record.file_identity = identity_of(made.staging, false);
        record.writer_pid = writer_pid;
        write_private(made.record, *encode_recovery_record(record));
        return made;
    }

    // Writes the leftover's record again with a change.
    static void rewrite_record(const Leftover& made,
                               const std::function<void(RecoveryRecord&)>& change) {
        std::ifstream in(made.record);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        auto record = decode_recovery_record(bytes);
        ASSERT_TRUE(record.has_value());
        change(*record);
        // The old record has to go first because write_private refuses an existing path. The new
        // file is private again, so the changed field is the only thing the scan can object to.
        fs::remove(made.record);
        write_private(made.record, *encode_recovery_record(*record));
    }

    // The full text expected for a record that stays: the prefix, the path of the record and a
    // full stop. Tests compare whole messages, so a wrong path fails too.
    std::string review(const Leftover& made) const {
        return std::string(recovery_needs_review_prefix) + made.record.native() + ".";
    }

    std::expected<std::vector<std::string>, std::string> scan() {
        return recover_original_saves(store_, recovery_);
    }

    // Starts a case afresh: nothing left of the case before, an empty private recovery
    // directory, a new store, and one leftover of a writer that has ended.
    Leftover afresh_with_a_leftover_of_an_ended_writer() {
        // This removes the temporary directory itself. It comes back as a parent of the cache
        // directory in the next step, which therefore has to run before the leftover is written.
        fs::remove_all(dir_.path());
        make_private_recovery_directory();
        store_ = SaveStore{};
        return leftover(static_cast<std::uint32_t>(ended_));
    }

    // Has to be declared before the paths below, which are built from it during initialization in
    // this order.
    test_support::TempDir dir_;
    fs::path cache_ = dir_.path() / "cache" / "io.yelt.desktop";
    fs::path recovery_ = cache_ / "original-save-recovery-v1";
    fs::path destination_ = dir_.path() / "Documents";
    SaveStore store_;
    // One ended process serves as the writer of all leftovers that should look abandoned.
    pid_t ended_ = ended_process();
};

// The first round finds no directory and makes it; the second finds the one just made. Both must
// end in the same state, so what the scan creates has to meet its own conditions.
TEST_F(RecoveryScan, CreatesAMissingDirectoryPrivatelyAndAcceptsItNextTime) {
    // A successful scan replaces the messages of an earlier one, so this one must be gone
    // afterwards.
    store_.pending_messages = {"from before"};
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(scan(), std::vector<std::string>{}) << run;
        EXPECT_EQ(store_.recovery_directory, recovery_);
        EXPECT_TRUE(store_.pending_messages.empty());
        struct stat status {};
        ASSERT_EQ(::lstat(recovery_.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The mask 07777 also covers the set-id and sticky bits, so these must be absent as well.
        EXPECT_EQ(status.st_mode & 07777, 0700U);
    }
    EXPECT_TRUE(reserve_save_session(store_, "main").has_value());
}

// When the directory is unusable, the same text must turn up in three places: as the error of the
// scan, as the only pending message, and as the error of a later attempt to reserve a session. The
// store keeps no recovery directory in that state.
TEST_F(RecoveryScan, FailsForADirectoryItCannotUseAndBlocksEverySave) {
    struct Case {
        const char* name;
        std::function<void(RecoveryScan&)> prepare;
        // Empty stands for the fixture's usual recovery directory.
        fs::path directory;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"made by another tool with ordinary permissions",
         [](RecoveryScan& t) { fs::create_directories(t.recovery_); },
         {},
         std::string(messages::recovery_not_private)},
        {"a file in its place",
         [](RecoveryScan& t) {
             fs::create_directories(t.cache_);
             std::ofstream(t.recovery_) << "x";
         },
         {},
         std::string(messages::identity_unavailable)},
        {"cache directory reached through a link",
         [](RecoveryScan& t) {
             // The link leads to a real directory, so it is the link in the path that makes the
             // scan fail, not a missing target.
             fs::create_directories(t.dir_.path() / "elsewhere");
             fs::create_directories(t.cache_.parent_path());
             fs::create_directory_symlink(t.dir_.path() / "elsewhere", t.cache_);
         },
         {},
         std::string(messages::identity_unavailable)},
        {"no last component", [](RecoveryScan&) {}, "/",
         std::string(messages::recovery_directory_unavailable)},
        {"cache directory cannot be created",
         [](RecoveryScan& t) { std::ofstream(t.dir_.path() / "cache") << "x"; },
         {},
         std::string(messages::recovery_directory_unavailable)},
        {"more than 128 entries",
         [](RecoveryScan& t) {
             // The directory is private, so its permissions give no reason to fail; 129 is the
             // first count above the limit, and the next test covers 128.
             t.make_private_recovery_directory();
             for (int i = 0; i < 129; ++i) {
                 std::ofstream(t.recovery_ / ("f" + std::to_string(i))) << "x";
             }
         },
         {},
         std::string(recovery_directory_overfull)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case may have made. Removing a cache path that is a link deletes
        // just the link, so its target needs a removal of its own.
        fs::remove_all(dir_.path() / "cache");
        fs::remove_all(dir_.path() / "elsewhere");
        store_ = SaveStore{};
        store_.pending_messages = {"from before"};
        c.prepare(*this);
        auto outcome =
            recover_original_saves(store_, c.directory.empty() ? recovery_ : c.directory);
        EXPECT_EQ(outcome, std::unexpected(c.failure));
        EXPECT_EQ(store_.pending_messages, std::vector<std::string>{c.failure});
        EXPECT_FALSE(store_.recovery_directory.has_value());
        EXPECT_EQ(reserve_save_session(store_, "main"), std::unexpected(c.failure));
    }
}

// The accepted side of the limit. The names f0 to f127 are not record names, so the files are
// passed over without a message.
TEST_F(RecoveryScan, ADirectoryOfExactly128EntriesIsScanned) {
    make_private_recovery_directory();
    for (int i = 0; i < 128; ++i) {
        std::ofstream(recovery_ / ("f" + std::to_string(i))) << "x";
    }
    EXPECT_EQ(scan(), std::vector<std::string>{});
}

// Each case starts from a leftover whose writer has ended and changes at most a few things about
// it. A settled leftover loses both files and gives no message; a doubtful one keeps both and is
// reported by the path of its record. Nothing in between is accepted.
TEST_F(RecoveryScan, SettlesProvableLeftoversAndReportsTheOthers) {
    struct Case {
        const char* name;
        // Makes the leftover (or not) and changes it; true when it needs the member's review.
        std::function<bool(RecoveryScan&, Leftover&)> disturb;
        bool staging_stays;
        bool record_stays;
    };
    const std::vector<Case> cases = {
        {"staging file still there", [](RecoveryScan&, Leftover&) { return false; }, false, false},
        {"staging file already gone",
         [](RecoveryScan&, Leftover& made) {
             // With the staging file gone there is nothing left to clean up but the record, which
             // is then removed without a message.
             fs::remove(made.staging);
             return false;
         },
         false, false},
        {"a second name in the recorded directory, as a finish killed after its link leaves it",
         [](RecoveryScan& t, Leftover& made) {
             // Two links exist, and the second is a plausible final name in the recorded
             // directory, so the save had in effect finished. The staging name and the record go,
             // while report.pdf keeps the bytes.
             made.kept = {t.destination_ / "report.pdf"};
             fs::create_hard_link(made.staging, made.kept[0]);
             return false;
         },
         false, false},
        {"a second name in another directory",
         [](RecoveryScan& t, Leftover& made) {
             // The extra link is not in the recorded directory, so nothing there explains why the
             // file has two names.
             made.kept = {t.dir_.path() / "report.pdf"};
             fs::create_hard_link(made.staging, made.kept[0]);
             return true;
         },
         true, true},
        {"a third name besides a final one",
         [](RecoveryScan& t, Leftover& made) {
             // One final name accounts for two links in all, but this file has three. The
             // remaining name is unexplained, so nothing is removed.
             made.kept = {t.destination_ / "report.pdf", t.destination_ / "copy.pdf"};
             fs::create_hard_link(made.staging, made.kept[0]);
             fs::create_hard_link(made.staging, made.kept[1]);
             return true;
         },
         true, true},
        {"a second name that no save gives",
         [](RecoveryScan& t, Leftover& made) {
             // CON is a reserved device name on Windows, with or without an extension, so it
             // cannot pass for the final name of a save.
             made.kept = {t.destination_ / "CON.pdf"};
             fs::create_hard_link(made.staging, made.kept[0]);
             return true;
         },
         true, true},
        {"staging name holds another file that has a second name",
         [](RecoveryScan& t, Leftover& made) {
             // The link pattern looks like a finished save, but the file is not the one in the
             // record. Matching names and link counts must not outweigh a different identity.
             write_private(made.staging.string() + ".new", "other");
             fs::create_hard_link(made.staging.string() + ".new", t.destination_ / "report.pdf");
             fs::rename(made.staging.string() + ".new", made.staging);
             return true;
         },
         true, true},
        {"a second name in the recorded directory, staging file readable by others",
         [](RecoveryScan& t, Leftover& made) {
             // Permissions belong to the file and not to one of its names, so the change shows
             // through both links. A plausible final name does not make up for it.
             made.kept = {t.destination_ / "report.pdf"};
             fs::create_hard_link(made.staging, made.kept[0]);
             fs::permissions(made.staging, fs::perms::others_read, fs::perm_options::add);
             return true;
         },
         true, true},
        {"destination directory replaced by another of the same path",
         [](RecoveryScan& t, Leftover& made) {
             // The path still leads to a directory, but its identity differs from the recorded
             // one. The staging file moved along with the old directory, so its expected path
             // follows it.
             fs::rename(t.destination_, t.dir_.path() / "old");
             fs::create_directory(t.destination_);
             made.staging = t.dir_.path() / "old" / made.staging.filename();
             return true;
         },
         true, true},
        {"staging name holds another file",
         [](RecoveryScan&, Leftover& made) {
             // Made before the old one goes, so that it cannot get the old one's inode.
             write_private(made.staging.string() + ".new", "other");
             fs::rename(made.staging.string() + ".new", made.staging);
             return true;
         },
         true, true},
        {"staging file readable by others",
         [](RecoveryScan&, Leftover& made) {
             fs::permissions(made.staging, fs::perms::others_read, fs::perm_options::add);
             return true;
         },
         true, true},
        {"record readable by others",
         [](RecoveryScan&, Leftover& made) {
             fs::permissions(made.record, fs::perms::group_read, fs::perm_options::add);
             return true;
         },
         true, true},
        {"record is not JSON",
         [](RecoveryScan&, Leftover& made) {
             fs::remove(made.record);
             write_private(made.record, "{not json");
             return true;
         },
         true, true},
        {"record of 16385 bytes",
         [](RecoveryScan&, Leftover& made) {
             fs::remove(made.record);
             write_private(made.record, std::string(16385, ' '));
             return true;
         },
         true, true},
        {"record names another staging file",
         [](RecoveryScan& t, Leftover& made) {
             auto other =
                 t.recovery_ / (".yelt-original-" + new_session_id().value() + ".part.json");
             // The content is still valid, but the staging file it names no longer matches the
             // name of the record itself.
             fs::rename(made.record, other);
             made.record = other;
             return true;
         },
         true, true},
        {"record of another format version",
         [](RecoveryScan&, Leftover& made) {
             rewrite_record(made, [](RecoveryRecord& record) { record.version = 1; });
             return true;
         },
         true, true},
        {"record without a writer",
         [](RecoveryScan&, Leftover& made) {
             // Id 0 does not count as an ended writer, yet the record is not passed over in
             // silence like that of a running one: it is reported.
             rewrite_record(made, [](RecoveryRecord& record) { record.writer_pid = 0; });
             return true;
         },
         true, true},
        {"record is a link",
         [](RecoveryScan& t, Leftover& made) {
             auto target = t.dir_.path() / "target.json";
             // The target keeps its valid content and private mode, so being a link is the only
             // thing wrong with the record.
             fs::rename(made.record, target);
             fs::create_symlink(target, made.record);
             return true;
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Leftover made = afresh_with_a_leftover_of_an_ended_writer();
        bool needs_review = c.disturb(*this, made);

        auto outcome = scan();
        ASSERT_TRUE(outcome.has_value());
        // Built after the disturbance, because a case may have given the record another path.
        auto expected =
            needs_review ? std::vector<std::string>{review(made)} : std::vector<std::string>{};
        EXPECT_EQ(*outcome, expected);
        EXPECT_EQ(store_.pending_messages, expected);
        EXPECT_EQ(store_.recovery_directory, recovery_);
        // symlink_status looks at the entry itself, so a record that is a link counts as present
        // because the link is there, whatever it points to.
        EXPECT_EQ(fs::exists(fs::symlink_status(made.staging)), c.staging_stays);
        EXPECT_EQ(fs::exists(fs::symlink_status(made.record)), c.record_stays);
        for (const auto& name : made.kept) {
            std::ifstream in(name);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "partial") << name;
        }
        if (!needs_review) {
            // Saves can begin.
            EXPECT_TRUE(reserve_save_session(store_, "main").has_value());
        }
    }
}

// Silence is right for writers that still run, here this process and a child, and for files that
// are not records. The ended writer's leftover beside them is still settled, so one kept record
// does not stop the scan.
TEST_F(RecoveryScan, LeavesRecordsOfRunningWritersAndOtherFilesAlone) {
    fs::create_directories(cache_);
    make_private_recovery_directory();
    RunningChild running;
    Leftover own = leftover(static_cast<std::uint32_t>(::getpid()));
    Leftover other = leftover(static_cast<std::uint32_t>(running.pid()));
    // Upper-case hexadecimal digits in the name must be recognized as well; otherwise this pair
    // would stay behind unnoticed.
    Leftover upper =
        leftover(static_cast<std::uint32_t>(ended_), "0123456789ABCDEF0123456789ABCDEF");
    std::ofstream(recovery_ / "notes.txt") << "not a record";

    EXPECT_EQ(scan(), std::vector<std::string>{});
    for (const auto* kept : {&own, &other}) {
        EXPECT_TRUE(fs::exists(kept->record));
        EXPECT_TRUE(fs::exists(kept->staging));
    }
    EXPECT_FALSE(fs::exists(upper.record));
    EXPECT_FALSE(fs::exists(upper.staging));
    EXPECT_TRUE(fs::exists(recovery_ / "notes.txt"));
}

// A writer in another PID namespace has a process id that means nothing here (none, or another
// process's), so its records name a writer that looks gone; it holds its record and its staging
// file locked instead. Whichever of its files is held, nothing of the save is touched; once the
// writer lets go, the ended writer's process id settles it as before.
TEST_F(RecoveryScan, ASaveWhoseWriterHoldsItsFilesIsLeftAloneWhateverItsProcessId) {
    struct Case {
        const char* name;
        bool hold_record;
        bool hold_staging;
        bool pending;  // the record has not got its name yet
    };
    // The recorded writer has ended in all five cases, so without the locks each leftover would be
    // settled. A lock on either file is enough to prevent that, also while the record still has
    // its pending name.
    for (const Case c :
         {Case{"record held", true, false, false}, Case{"staging file held", false, true, false},
          Case{"both held", true, true, false}, Case{"pending record held", true, false, true},
          Case{"staging file of a pending record held", false, true, true}}) {
        SCOPED_TRACE(c.name);
        Leftover made = afresh_with_a_leftover_of_an_ended_writer();
        if (c.pending) {
            const fs::path pending =
                recovery_ /
                pending_record_name(made.record_name, static_cast<std::uint32_t>(ended_));
            fs::rename(made.record, pending);
            made.record = pending;
        }
        // Keeps the locked descriptors open during the first scan; a descriptor closed earlier
        // would give up its lock.
        std::vector<UniqueFd> holders;
        for (const auto& [held, path] :
             {std::pair{c.hold_record, made.record}, std::pair{c.hold_staging, made.staging}}) {
            if (held) {
                holders.emplace_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_TRUE(platform::hold_writer_lock(holders.back().get()).has_value()) << path;
            }
        }

        EXPECT_EQ(scan(), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(made.record));
        EXPECT_TRUE(fs::exists(made.staging));

        // Closes the descriptors and so releases the locks. The second scan sees the same files
        // and now removes them, which shows that only the locks had held it back.
        holders.clear();
        EXPECT_EQ(scan(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(made.record));
        EXPECT_FALSE(fs::exists(made.staging));
    }
}

// After the clock was set forward, a writer started just now looks as if it started long after
// it wrote its record: it still runs, so its save must stay untouched.
TEST_F(RecoveryScan, ALiveWriterWhoseStartLooksLaterThanItsRecordStillRuns) {
    fs::create_directories(cache_);
    make_private_recovery_directory();
    RunningChild running;
    Leftover made = leftover(static_cast<std::uint32_t>(running.pid()));
    // Moving the file times back a day has the same effect as moving the clock forward: the child,
    // started moments ago, seems about 24 hours younger than its record.
    const auto long_ago = std::chrono::system_clock::now() - 24h;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(long_ago.time_since_epoch());
    const struct timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, made.record.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, made.staging.c_str(), times, 0), 0);

    EXPECT_EQ(scan(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(made.record));
    EXPECT_TRUE(fs::exists(made.staging));
    EXPECT_TRUE(store_.pending_messages.empty());
}

// Where renames cannot refuse to replace, a record is named by a link before its pending name
// goes; a writer that ended between the two left the whole record under both names.
TEST_F(RecoveryScan, ARecordLeftWithItsPendingNameAsASecondLinkIsSettledAsRenamed) {
    fs::create_directories(cache_);
    make_private_recovery_directory();
    RunningChild running;
    // Adds a second link to the record under its name followed by the writer's id and ".pending",
    // so both names lead to one file with a link count of two.
    const auto give_pending_link = [this](const Leftover& made, pid_t writer) {
        fs::create_hard_link(made.record, recovery_ / (made.record_name + "." +
                                                       std::to_string(writer) + ".pending"));
    };
    // Several, so that the listing comes to records both before and after their pending names.
    std::vector<Leftover> ended;
    for (int i = 0; i < 8; ++i) {
        ended.push_back(leftover(static_cast<std::uint32_t>(ended_)));
        give_pending_link(ended.back(), ended_);
    }
    // The same pair of names, but its writer still runs and may be about to remove the pending
    // one, so both must stay.
    Leftover still_naming = leftover(static_cast<std::uint32_t>(running.pid()));
    give_pending_link(still_naming, running.pid());
    // A second name that no naming gives proves nothing.
    Leftover stranger = leftover(static_cast<std::uint32_t>(ended_));
    fs::create_hard_link(stranger.record, recovery_ / "copy.json");

    EXPECT_EQ(scan(), std::vector<std::string>{review(stranger)});
    for (const auto& made : ended) {
        EXPECT_FALSE(fs::exists(made.record));
        EXPECT_FALSE(fs::exists(made.staging));
    }
    EXPECT_TRUE(fs::exists(still_naming.record));
    EXPECT_TRUE(fs::exists(still_naming.staging));
    EXPECT_TRUE(fs::exists(stranger.record));
    EXPECT_TRUE(fs::exists(stranger.staging));
    // Comparing the complete listing also proves that the eight pending links of the ended writers
    // are gone, which the checks above do not cover. Both lists are sorted because a directory has
    // no fixed order.
    auto left = names_in(recovery_);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {
        "copy.json", stranger.record_name, still_naming.record_name,
        still_naming.record_name + "." + std::to_string(running.pid()) + ".pending"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(RecoveryScan, ReportsEveryRecordThatNeedsReviewInOneList) {
    fs::create_directories(cache_);
    make_private_recovery_directory();
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        Leftover made = leftover(static_cast<std::uint32_t>(ended_));
        // Puts another file under the staging name, which makes each record one to report. It is
        // created while the old file still exists, so the two have different inodes.
        write_private(made.staging.string() + ".new", "replaced");
        fs::rename(made.staging.string() + ".new", made.staging);
        expected.push_back(review(made));
    }
    auto outcome = scan();
    ASSERT_TRUE(outcome.has_value());
    // Sorts a copy, because the order in which the scan met the records is still needed below.
    auto sorted = *outcome;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // Reserving a session must fail with all messages in the scan's own order, joined by single
    // spaces: "a." and "b." become "a. b.".
    std::string joined;
    for (const auto& message : *outcome) {
        joined += (joined.empty() ? "" : " ") + message;
    }
    EXPECT_EQ(reserve_save_session(store_, "main"), std::unexpected(joined));
}

}  // namespace
}  // namespace yelt::original_save
