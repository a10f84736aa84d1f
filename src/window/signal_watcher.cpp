#include "window/signal_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace

void block_quit_signals() {
    sigset_t signals = quit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_quit_signal) {
    block_quit_signals();
    sigset_t signals = quit_signals();
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || stop_fd_ < 0) {
        return;
    }
    thread_ = std::thread([this, on_quit_signal = std::move(on_quit_signal)] {
        pthread_setname_np(pthread_self(), "yelt-signals");
        for (;;) {
            pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                on_quit_signal();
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
    if (signal_fd_ >= 0) {
        close(signal_fd_);
    }
    if (stop_fd_ >= 0) {
        close(stop_fd_);
    }
}

}  // namespace yelt::window
