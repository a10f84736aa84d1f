#pragma once

// Crashes and power losses planted under the program's file work. This object file defines the
// libc calls that change what a file system holds (open and openat with O_CREAT or O_TRUNC,
// creat, write, pwrite, writev, ftruncate, fsync, fdatasync, rename, renameat, renameat2, link,
// linkat, unlink, unlinkat, rmdir, remove, mkdir, mkdirat, chmod, fchmod, fchmodat, symlink,
// symlinkat, setxattr, fsetxattr) for the test program that links it, so the program's own code
// meets them. Every call passes straight to the system until a test arms CrashPoints.
//
// It defines several of the calls that yelt_system_call_faults defines too, so a test program
// links one of the two object libraries, never both. Link it as the OBJECT library
// yelt_crash_points.

#include <filesystem>
#include <string>
#include <vector>

namespace yelt::test {

// A name in a directory as a flush made it durable.
struct DurableName {
    std::string name;
    unsigned long long inode = 0;
    bool directory = false;
};

// What a file or directory held when it was last flushed (or when recording began): a file's
// bytes, a directory's names.
struct DurableImage {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool directory = false;
    std::string content;
    std::vector<DurableName> names;
};

// What one armed run wrote to its log: each counted call as a line of text, in order, and the
// images, first of everything under the root when the run was armed (unless the plan carries on
// from an earlier run), then of each flush that succeeded (a later image of an inode replaces an
// earlier one).
struct RunLog {
    std::vector<std::string> calls;
    std::vector<DurableImage> images;
};

// What an armed run does.
struct CrashPlan {
    // Only calls that touch this directory or something inside it count.
    std::filesystem::path root;
    // The call (counted from 1) just before which the process kills itself with SIGKILL; 0 for
    // none.
    long crash_at = 0;
    // The open file that receives the run's log (opened outside `root`, appending); -1 for none.
    int log_fd = -1;
    // When set, a directory outside `root` on the same file system: every file that a removal or
    // a rename onto its name is about to unlink gets a further name there first
    // (<device>-<inode>), so that keep_only_durable can bring back the same file.
    std::filesystem::path keep_dir;
    // Whether what stands under the root when the run is armed counts as durable (its images
    // open the log). A run that follows an earlier, killed run on the same tree sets it to false
    // and is judged with the earlier run's log before its own: what that run made and never
    // flushed stays unflushed, as it does on a real machine where the program starts again
    // after a kill without the power going.
    bool durable_when_armed = true;
};

// While it lives, counts the state-changing calls under the plan's root and carries out the
// plan. Arm it in the process that is to crash (a forked child), from one thread, while no other
// thread touches the root.
class CrashPoints {
  public:
    explicit CrashPoints(CrashPlan plan);
    ~CrashPoints();
    CrashPoints(const CrashPoints&) = delete;
    CrashPoints& operator=(const CrashPoints&) = delete;

    // How many calls it has counted so far.
    long calls() const;
};

// Reads the log a run wrote to the file `path`.
RunLog read_run_log(const std::filesystem::path& path);

// Turns the tree under `root`, as the process left it, into what a power loss at that moment
// leaves when data and names become durable only by flushes: a file holds the bytes of its last
// flush (none when it was never flushed), and a directory the names of its last flush. What the
// first run found when it was armed counts as flushed; `images` are the logs of the runs since,
// in order. Files and directories keep their inodes where
// they still exist (the files that the run unlinked come back from the plan's keep_dir, which
// this empties). Gives an error text, or empty.
std::string keep_only_durable(const std::filesystem::path& root,
                              const std::filesystem::path& keep_dir,
                              const std::vector<DurableImage>& images);

}  // namespace yelt::test
