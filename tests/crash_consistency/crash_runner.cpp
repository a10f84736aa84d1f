#include "crash_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "support/crash_points.hpp"

namespace yelt::test {
namespace {

namespace fs = std::filesystem;

constexpr int setup_failed = 4;
constexpr int answered_failure = 3;

struct RunResult {
    bool killed = false;
    bool answered = false;
    std::string broken;
    RunLog log;
};

// Runs the case in a child: set-up, then the counted operation, dying before call `crash_at`.
RunResult run_child(const CrashCase& crash_case, const CrashFolders& folders, long crash_at,
                    bool keeping) {
    RunResult result;
    std::error_code error;
    fs::remove(folders.log, error);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        result.broken = "fork failed";
        return result;
    }
    if (child == 0) {
        try {
            crash_case.setup();
        } catch (...) {
            ::_exit(setup_failed);
        }
        const platform::UniqueFd log(
            ::open(folders.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        bool answered = false;
        {
            CrashPoints points(
                CrashPlan{folders.root, crash_at, log.get(), keeping ? folders.keep : fs::path()});
            answered = crash_case.act();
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
    result.log = read_run_log(folders.log);
    return result;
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
        empty_folder(folders.root);
        empty_folder(folders.keep);
        fresh_root();
    };
    fresh();
    const auto whole = run_child(crash_case, folders, 0, false);
    if (!whole.broken.empty() || whole.killed || !whole.answered) {
        outcome.broken =
            whole.broken.empty() ? "the uninterrupted run did not answer success" : whole.broken;
        return outcome;
    }
    outcome.calls = static_cast<long>(whole.log.calls.size());
    for (long call = 1; call <= outcome.calls + 1; ++call) {
        for (const auto kind : {CrashKind::kill, CrashKind::power_loss}) {
            fresh();
            auto run = run_child(crash_case, folders, call, kind == CrashKind::power_loss);
            ++outcome.runs;
            const std::string what = call <= outcome.calls
                                         ? whole.log.calls[static_cast<std::size_t>(call - 1)]
                                         : "after the answer";
            if (!run.broken.empty()) {
                outcome.failures.push_back({kind, call, what, "harness: " + run.broken});
                continue;
            }
            if (call <= outcome.calls && !run.killed) {
                outcome.failures.push_back(
                    {kind, call, what, "harness: the run made fewer calls than the first run"});
                continue;
            }
            if (kind == CrashKind::power_loss) {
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
