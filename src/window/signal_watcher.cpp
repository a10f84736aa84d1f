#include "window/signal_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace yelt::window {

namespace {

sigset_t quit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

constexpr int quit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// Threads that a library starts before main() (JavaScriptCore starts one when it is loaded) do
// not block the quit signals, so one of them may receive a signal meant for the watcher. A
// handler catches it there and passes it on through a pipe; a signal handler can reach nothing
// but a global, so the pipe's write end is one.
std::atomic<int> forwarding_fd{-1};

extern "C" void forward_quit_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = forwarding_fd.load();
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal_number);
        (void)!write(fd, &number, 1);
    }
    errno = saved_errno;
}

}  // namespace

void block_quit_signals() {
    sigset_t signals = quit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_quit_signal) {
    block_quit_signals();
    sigset_t signals = quit_signals();
    // Non-blocking: a signal that poll saw pending may still be taken by a thread that does not
    // block it (and come through the pipe instead) before the read.
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    int forward[2] = {-1, -1};
    if (signal_fd_ < 0 || stop_fd_ < 0 || pipe2(forward, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    forward_read_fd_ = forward[0];
    forward_write_fd_ = forward[1];
    forwarding_fd.store(forward_write_fd_);
    struct sigaction action {};
    action.sa_handler = forward_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(quit_signal_numbers); ++i) {
        sigaction(quit_signal_numbers[i], &action, &previous_actions_[i]);
    }
    thread_ = std::thread([this, on_quit_signal = std::move(on_quit_signal)] {
        pthread_setname_np(pthread_self(), "yelt-signals");
        for (;;) {
            pollfd fds[3] = {
                {signal_fd_, POLLIN, 0}, {forward_read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                continue;
            }
            if (fds[2].revents != 0) {
                return;
            }
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    on_quit_signal();
                }
            }
            if (fds[1].revents != 0) {
                unsigned char number = 0;
                while (read(forward_read_fd_, &number, 1) == 1) {
                    on_quit_signal();
                }
            }
        }
    });
}

SignalWatcher::~SignalWatcher() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (forward_write_fd_ >= 0) {
        for (std::size_t i = 0; i < std::size(quit_signal_numbers); ++i) {
            sigaction(quit_signal_numbers[i], &previous_actions_[i], nullptr);
        }
        int expected = forward_write_fd_;
        forwarding_fd.compare_exchange_strong(expected, -1);
        close(forward_write_fd_);
        close(forward_read_fd_);
    }
    if (signal_fd_ >= 0) {
        close(signal_fd_);
    }
    if (stop_fd_ >= 0) {
        close(stop_fd_);
    }
}

}  // namespace yelt::window
