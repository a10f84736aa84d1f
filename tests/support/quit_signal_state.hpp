#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

extern char** environ;

namespace yelt::test_support {

// SIGHUP, SIGINT and SIGTERM, the quit signals, as bits of the masks in /proc/<pid>/status.
inline constexpr std::uint64_t quit_signal_bits =
    (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));

// A mask of a /proc/<pid>/status text ("SigBlk", "SigIgn"); every bit set when it is missing.
inline std::uint64_t status_mask(std::string_view status, std::string_view field) {
    const std::string label = "\n" + std::string(field) + ":";
    const auto at = ("\n" + std::string(status)).find(label);
    if (at == std::string::npos) {
        return ~0ULL;
    }
    return std::stoull(std::string(status.substr(at + field.size() + 1, 32)), nullptr, 16);
}

// The blocked and the ignored signals of a program started from the calling thread; every bit
// set when it could not be started.
struct ChildSignals {
    std::uint64_t blocked = ~0ULL;
    std::uint64_t ignored = ~0ULL;
};

inline ChildSignals signals_of_a_started_program() {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = "/bin/cat";
    char file[] = "/proc/self/status";
    char* argv[] = {program, file, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string status;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        status.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    if (spawned == 0) {
        waitpid(child, nullptr, 0);
    }
    return ChildSignals{status_mask(status, "SigBlk"), status_mask(status, "SigIgn")};
}

// Blocks the quit signals in the calling thread only.
inline void block_quit_signals_in_this_thread() {
    sigset_t quit;
    sigemptyset(&quit);
    for (int number : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&quit, number);
    }
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

}  // namespace yelt::test_support
