/*
 * Forks a child for each run of a crash case, kills it at a chosen call and has the judge look at
 * what is left on disk. An uninterrupted run comes first, and its logged calls set how many crash
 * positions the sweep tries. Each position is run twice, as a plain kill and as a power loss,
 * where the root is first cut down to what the logged images show as durable. Child and parent
 * share only the folders, the log file and the exit status, so changes the child makes in memory
 * never reach the judge.
 */
#include "crash_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/durable_folders.hpp"
#include "platform/unique_fd.hpp"
#include "support/crash_points.hpp"

namespace yelt::test {
namespace {

namespace fs = std::filesystem;

constexpr int setup_failed = 4;
// A refused operation is a valid result for the judge, so it has an exit code apart from 0 and
// from a failed set-up.
constexpr int answered_failure = 3;

struct RunResult {
    bool killed = false;
    bool answered = false;
    std::string broken;
    RunLog log;
};

// One run of the program in a child: `setup`, then `act` counted, dying before call
// `crash_at` (0: never), logging to `log`.
struct ChildRun {
    // Both functions are held by reference, so they must outlive the run_child call.
    const std::function<void()>& setup;
    const std::function<bool()>& act;
    std::filesystem::path log;
    long crash_at = 0;
    bool keeping = false;
    bool durable_when_armed = true;
};

RunResult run_child(const ChildRun& run, const CrashFolders& folders) {
    RunResult result;
    std::error_code error;
    // The child opens the log with O_APPEND, so an old log left here would be read as part of this
    // run.
    fs::remove(run.log, error);
    // Empties the stdio buffers before the fork, or the child would inherit pending output that
    // could be written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        result.broken = "fork failed";
        return result;
    }
    if (child == 0) {
        // A new run of the program knows none of the folders that the test's own process made
        // durable in the roots before this one.
        platform::forget_durable_folders();
        try {
            if (run.setup) {
                run.setup();
            }
        } catch (...) {
            ::_exit(setup_failed);
        }
        const platform::UniqueFd log(
            ::open(run.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        // The inner block ends the life of `points` before _exit, which runs no destructors; the
        // answer is kept outside it for the exit code.
        bool answered = false;
        {
            CrashPlan plan{folders.root, run.crash_at, log.get(),
                           run.keeping ? folders.keep : fs::path()};
            plan.durable_when_armed = run.durable_when_armed;
            CrashPoints points(std::move(plan));
            answered = run.act();
        }
        ::_exit(answered ? 0 : answered_failure);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            result.broken = "waitpid failed";
            return result;
        }
    }
    // Only SIGKILL counts as the planned crash. Any other signal, or an exit code other than 0 and
    // 3, makes the run broken.
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!result.killed && !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 ||
                                                  WEXITSTATUS(status) == answered_failure))) {
        result.broken =
            "the child ended with status " + std::to_string(status) +
            (WIFEXITED(status) && WEXITSTATUS(status) == setup_failed ? " (its set-up failed)"
                                                                      : "");
        return result;
    }
    result.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.log = read_run_log(run.log);
    return result;
}

// The case's operation, killed before call `crash_at`, then its later run when it has one: what
// the judge is told (the answer of the last run) and the images of both logs, in order.
RunResult run_case(const CrashCase& crash_case, const CrashFolders& folders, long crash_at,
                   bool keeping) {
    auto first =
        run_child({crash_case.setup, crash_case.act, folders.log, crash_at, keeping}, folders);
    // A first run that was killed still goes on to the later run; only a broken one stops here.
    if (!crash_case.later || !first.broken.empty()) {
        return first;
    }
    // An empty function makes run_child skip the set-up, so the later run starts on what the first
    // one left.
    static const std::function<void()> no_setup;
    fs::path later_log = folders.log;
    later_log += ".later";
    auto later = run_child(
        {no_setup, crash_case.later, later_log, 0, keeping, /*durable_when_armed=*/false}, folders);
    if (!later.broken.empty()) {
        later.broken = "the later run: " + later.broken;
        return later;
    }
    if (later.killed) {
        later.broken = "the later run was killed";
        return later;
    }
    // `killed` and the call list stay those of the first run, since the sweep counts and crashes
    // only its calls.
    first.answered = later.answered;
    first.log.images.insert(first.log.images.end(), later.log.images.begin(),
                            later.log.images.end());
    return first;
}

void empty_folder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
}

}  // namespace

CrashOutcome crash_at_every_call(const CrashCase& crash_case, const CrashFolders& folders,
                                 const std::function<void()>& fresh_root) {
    CrashOutcome outcome;
    const auto fresh = [&] {
        // Emptying must come before fresh_root, which makes its folders inside the root.
        empty_folder(folders.root);
        empty_folder(folders.keep);
        fresh_root();
    };
    fresh();
    const auto whole = run_case(crash_case, folders, 0, false);
    if (!whole.broken.empty() || whole.killed || !whole.answered) {
        outcome.broken =
            whole.broken.empty() ? "the uninterrupted run did not answer success" : whole.broken;
        return outcome;
    }
    outcome.calls = static_cast<long>(whole.log.calls.size());
    // With 3 calls this goes from 1 to 4, two kinds each, so 8 runs. Position 4 is never reached
    // by a run that repeats the same calls, which therefore ends by itself and is judged after its
    // answer.
    for (long call = 1; call <= outcome.calls + 1; ++call) {
        for (const auto kind : {CrashKind::kill, CrashKind::power_loss}) {
            fresh();
            auto run = run_case(crash_case, folders, call, kind == CrashKind::power_loss);
            ++outcome.runs;
            const std::string what = call <= outcome.calls
                                         ? whole.log.calls[static_cast<std::size_t>(call - 1)]
                                         : "after the answer";
            if (!run.broken.empty()) {
                outcome.failures.push_back({kind, call, what, "harness: " + run.broken});
                continue;
            }
            // Surviving a position within the counted calls means the run did not repeat the first
            // one, so its result says nothing about that call.
            if (call <= outcome.calls && !run.killed) {
                outcome.failures.push_back(
                    {kind, call, what, "harness: the run made fewer calls than the first run"});
                continue;
            }
            if (kind == CrashKind::power_loss) {
                // Has to happen before judging, so that the judge sees the root as the power loss
                // leaves it.
                if (auto kept = keep_only_durable(folders.root, folders.keep, run.log.images);
                    !kept.empty()) {
                    outcome.failures.push_back({kind, call, what, "harness: " + kept});
                    continue;
                }
            }
            if (auto complaint = crash_case.judge(run.answered); !complaint.empty()) {
                outcome.failures.push_back({kind, call, what, complaint});
            }
        }
    }
    return outcome;
}

std::string describe(const CrashCase& crash_case, const CrashOutcome& outcome, std::size_t shown) {
    if (!outcome.broken.empty()) {
        return crash_case.name + ": " + outcome.broken;
    }
    std::string text = crash_case.name + ": " + std::to_string(outcome.failures.size()) + " of " +
                       std::to_string(outcome.runs) + " runs failed (" +
                       std::to_string(outcome.calls) + " calls)";
    // The heading gives the full number of failures even when the list is cut: with 8 failures and
    // `shown` at 6, it says 8 and lists the first 6.
    for (std::size_t i = 0; i < outcome.failures.size() && i < shown; ++i) {
        const auto& failure = outcome.failures[i];
        text += "\n  ";
        text += failure.kind == CrashKind::kill ? "killed" : "power lost";
        text += " before call " + std::to_string(failure.before_call) + " (" + failure.call +
                "): " + failure.complaint;
    }
    return text;
}

}  // namespace yelt::test
