#pragma once

// Work run as process 1 of a PID namespace of its own, as `unshare -pf` starts a program and as
// sandboxes and containers do: it sees none of this namespace's processes, and two such
// processes have the same process and thread ids. Making a PID namespace needs root (or a user
// namespace); where it is refused, the run says so and the test skips.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace yelt::test_support {

// Starts `work` at once in a forked child that is process 1 of a new PID namespace, and gives
// the text it returned once it ends. Several can run at the same time. The work must not need
// threads that this process started.
class InOwnPidNamespace {
  public:
    explicit InOwnPidNamespace(const std::function<std::string()>& work) {
        int answer[2];
        int status[2];
        if (::pipe(answer) != 0) {
            refusal_ = std::strerror(errno);
            return;
        }
        if (::pipe(status) != 0) {
            refusal_ = std::strerror(errno);
            ::close(answer[0]);
            ::close(answer[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(status[0]);
            const int made = ::unshare(CLONE_NEWPID);
            const int error = made == 0 ? 0 : errno;
            (void)!::write(status[1], &error, sizeof error);
            ::close(status[1]);
            if (made != 0) {
                ::_exit(3);
            }
            // The first child made after unshare is process 1 of the new namespace.
            const pid_t first = ::fork();
            if (first == 0) {
                const std::string text = work();
                const bool sent = ::write(answer[1], text.data(), text.size()) ==
                                  static_cast<ssize_t>(text.size());
                ::_exit(sent ? 0 : 1);
            }
            ::close(answer[1]);
            int ended = 0;
            if (first < 0 || ::waitpid(first, &ended, 0) != first) {
                ::_exit(4);
            }
            ::_exit(WIFEXITED(ended) ? WEXITSTATUS(ended) : 5);
        }
        ::close(answer[1]);
        ::close(status[1]);
        answer_ = answer[0];
        int error = 0;
        if (pid_ < 0) {
            refusal_ = std::strerror(errno);
        } else if (::read(status[0], &error, sizeof error) != sizeof error) {
            refusal_ = "the child ended before it made a PID namespace";
        } else if (error != 0) {
            refusal_ = std::string("unshare(CLONE_NEWPID): ") + std::strerror(error);
        }
        ::close(status[0]);
    }
    ~InOwnPidNamespace() { (void)result(); }
    InOwnPidNamespace(const InOwnPidNamespace&) = delete;
    InOwnPidNamespace& operator=(const InOwnPidNamespace&) = delete;

    // Why no namespace could be made (empty when it was).
    const std::string& refusal() const { return refusal_; }

    // Waits for the work to end; the text it returned, none when it did not finish.
    std::optional<std::string> result() {
        if (answer_ >= 0) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(answer_, buffer, sizeof buffer)) > 0;) {
                text_.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(answer_);
            answer_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            finished_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
            pid_ = -1;
        }
        if (!finished_) {
            return std::nullopt;
        }
        return text_;
    }

  private:
    pid_t pid_ = -1;
    int answer_ = -1;
    std::string refusal_;
    std::string text_;
    bool finished_ = false;
};

}  // namespace yelt::test_support
