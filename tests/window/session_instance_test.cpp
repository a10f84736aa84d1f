// The program's one copy on a private session bus: a later start hands over to the copy that
// runs, which comes forward; once that copy has given the name back, the next start is the
// first again; a copy that is stopped makes a later start give up within its bound, as not
// answering, and takes the hand-over again once it goes on; without a bus every start is a
// first one. Each copy is a forked child, since a process holds one connection to the bus.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/session_instance.hpp"

namespace yelt {
namespace {

constexpr const char* app_id = "io.yelt.desktop.instance-test";

// Long enough for a copy whose loop runs, on a busy machine.
constexpr std::chrono::milliseconds answer_within{10000};

// What a child's claim found, as its exit status.
enum Found { first = 10, handed_over = 11, failed = 12, no_bus = 13, not_answering = 14 };

int claim_and_report_within(std::chrono::milliseconds bound) {
    auto claim = platform::SessionInstance::claim(
        app_id, [] {}, bound);
    if (!claim) {
        return claim.error().not_answering ? not_answering : failed;
    }
    if (claim->handed_over()) {
        return handed_over;
    }
    return claim->on_bus() ? first : no_bus;
}

int claim_and_report() {
    return claim_and_report_within(answer_within);
}

int run_child(const std::function<int()>& work) {
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The running copy, in a forked child: claims, writes 'F' to `ready` when it is the first copy
// on the bus ('X' otherwise), then answers on its loop until a later start brings it forward
// or `seconds` pass, and gives the name back. True when it was brought forward.
bool serve_until_brought_forward(int ready, guint seconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool came_forward = false;
    auto claim = platform::SessionInstance::claim(
        app_id,
        [&] {
            came_forward = true;
            g_main_loop_quit(loop);
        },
        answer_within);
    char state = claim && claim->on_bus() && !claim->handed_over() ? 'F' : 'X';
    (void)!::write(ready, &state, 1);
    g_timeout_add_seconds(
        seconds,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    if (claim) {
        claim->release();
    }
    return came_forward;
}

// A dbus-daemon of the test's own, ended with the test.
class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (daemon == nullptr) {
            GTEST_SKIP() << "dbus-daemon cannot be started";
        }
        char address[512] = {};
        char pid[32] = {};
        bool read = std::fgets(address, sizeof address, daemon) != nullptr &&
                    std::fgets(pid, sizeof pid, daemon) != nullptr;
        ::pclose(daemon);
        if (!read) {
            GTEST_SKIP() << "dbus-daemon did not start";
        }
        address[std::strcspn(address, "\n")] = '\0';
        daemon_pid_ = std::atoi(pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }
    void TearDown() override {
        if (daemon_pid_ > 0) {
            ::kill(daemon_pid_, SIGTERM);
        }
    }
    pid_t daemon_pid_ = 0;
};

TEST_F(PrivateBus, LaterStartHandsOverUntilTheFirstCopyGivesTheNameBack) {
    int ready[2];
    int go_on[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go_on), 0);
    pid_t running = ::fork();
    if (running == 0) {
        // The copy that runs: claims, says so, waits to be brought forward, gives the name back.
        ::close(ready[0]);
        ::close(go_on[1]);
        const bool came_forward = serve_until_brought_forward(ready[1], 20);
        char state = came_forward ? 'A' : 'N';
        (void)!::write(ready[1], &state, 1);
        char ignored;
        (void)!::read(go_on[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go_on[0]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'F');

    EXPECT_EQ(run_child(claim_and_report), handed_over);
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'A') << "the running copy was not brought forward";
    // Released, though that copy still runs.
    EXPECT_EQ(run_child(claim_and_report), first);

    ::close(go_on[1]);
    int status = 0;
    ::waitpid(running, &status, 0);
    ::close(ready[0]);
}

TEST_F(PrivateBus, StoppedCopyIsNotAnsweringUntilItGoesOn) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t running = ::fork();
    if (running == 0) {
        // The copy that runs: claims, says so, and answers on its loop until it comes forward.
        ::close(ready[0]);
        ::_exit(serve_until_brought_forward(ready[1], 60) ? 0 : 1);
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'F');

    ASSERT_EQ(::kill(running, SIGSTOP), 0);
    EXPECT_EQ(run_child([] { return claim_and_report_within(std::chrono::milliseconds(1000)); }),
              not_answering);
    ASSERT_EQ(::kill(running, SIGCONT), 0);
    // Going on, the copy answers again, and the later start hands over to it.
    EXPECT_EQ(run_child(claim_and_report), handed_over);
    int status = 0;
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the copy that went on was not brought forward";
}

TEST(SessionInstance, WithoutABusEveryStartIsTheFirst) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yelt-test-bus", 1);
    EXPECT_EQ(run_child(claim_and_report), no_bus);
    EXPECT_EQ(run_child(claim_and_report), no_bus);
}

}  // namespace
}  // namespace yelt
