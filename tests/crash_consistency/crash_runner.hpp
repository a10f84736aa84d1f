#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace yelt::test {

// The folders one crash case works in: `root` is the member's home (every call under it is
// counted), `keep` and `log` lie beside it on the same file system (a later run logs to `log`
// with ".later" appended).
struct CrashFolders {
    std::filesystem::path root;
    std::filesystem::path keep;
    std::filesystem::path log;
};

// One operation to crash. `setup` runs in the child before the calls are counted (what stood on
// disk before the operation); `act` runs counted and says whether the operation answered
// success; `judge` runs in the test's own process on what the child left (or on what a power
// loss keeps of it) as the program's next start, and gives what is wrong, or empty.
//
// With `later`, the crashed operation is followed by another run of the program: a new child
// that does `later` to its end on what the first one left, without the power going in between,
// so what the first run never flushed is still unflushed. The power loss comes after `later` has
// answered, and `judge` is told whether `later` answered success.
struct CrashCase {
    std::string name;
    std::function<void()> setup;
    std::function<bool()> act;
    std::function<std::string(bool answered)> judge;
    std::function<bool()> later = {};
};

// How a run ended.
enum class CrashKind {
    kill,        // SIGKILL just before the call: what the files hold then
    power_loss,  // the same moment, keeping only what flushes made durable
};

struct CrashFailure {
    CrashKind kind;
    long before_call;  // the call the run died before (one past the last: it answered)
    std::string call;  // that call, or "after the answer"
    std::string complaint;
};

struct CrashOutcome {
    long calls = 0;  // the state-changing calls of an uninterrupted run
    long runs = 0;
    std::vector<CrashFailure> failures;
    std::string broken;  // the harness itself could not run the case
};

// Runs the case once uninterrupted to count its calls, then, for every call N and one past the
// last, once killed just before call N and once cut by a power loss there (after the later run,
// when the case has one), each time from a fresh `root` (emptied, then `fresh_root` makes the
// folders a home has) and judged.
CrashOutcome crash_at_every_call(const CrashCase& crash_case, const CrashFolders& folders,
                                 const std::function<void()>& fresh_root);

// The outcome as text for a test's failure message: the first `shown` failures in full.
std::string describe(const CrashCase& crash_case, const CrashOutcome& outcome,
                     std::size_t shown = 6);

}  // namespace yelt::test
