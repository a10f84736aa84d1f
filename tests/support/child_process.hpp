#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace yelt::test_support {

// Runs work in a forked child. The work takes what it should hold (a lock, say) and calls
// hold(), which tells this process that the child is ready and returns when this object lets
// the child end; so the test acts while the child holds on. The child exits with 0 when the work
// called hold(), 1 when it returned without.
class HoldingChild {
  public:
    using Hold = std::function<void()>;

    explicit HoldingChild(const std::function<void(const Hold& hold)>& work) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            bool held = false;
            work([&] {
                held = true;
                const char ok = '1';
                (void)!::write(ready[1], &ok, 1);
                char ignored;
                (void)!::read(release[0], &ignored, 1);
            });
            ::_exit(held ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd_ = release[1];
        char ok = '0';
        ready_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~HoldingChild() { finish(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // The child did its work and now holds on.
    bool ready() const { return ready_; }

    // Lets the child end and waits for it; true when it exited with 0.
    bool finish() {
        if (pid_ <= 0) {
            return false;
        }
        ::close(release_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool ready_ = false;
};

}  // namespace yelt::test_support
