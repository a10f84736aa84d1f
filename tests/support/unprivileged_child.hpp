#pragma once

// Work run as an unprivileged user, for the cases that permissions decide: root passes every
// permission check, so a test that runs as root forks a child that drops to `nobody` first.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace yelt::test_support {

inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// Runs `work` in a forked child as the user and group nobody and answers the text it returned;
// none when the child could not become nobody or did not finish. The child must not need
// threads that this process started.
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) {
    int answer[2];
    if (::pipe(answer) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(answer[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_gid, nobody_gid, nobody_gid) != 0 ||
            ::setresuid(nobody_uid, nobody_uid, nobody_uid) != 0) {
            ::_exit(2);
        }
        const std::string text = work();
        const bool sent =
            ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace yelt::test_support
