#include "window/signal_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace yelt::window {

namespace {

constexpr int quit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the watcher, made once and kept for the life of the process:
// a signal handler can reach nothing but a global, so its two ends are the one global here.
std::atomic<int> caught_read_fd{-1};
std::atomic<int> caught_write_fd{-1};
std::once_flag handler_installed;

extern "C" void note_quit_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = caught_write_fd.load();
    if (fd >= 0) {
        // A full pipe already holds more quit requests than anyone waits for; this one may go.
        const auto number = static_cast<unsigned char>(signal_number);
        (void)!write(fd, &number, 1);
    }
    errno = saved_errno;
}

void install_handler() {
    int ends[2] = {-1, -1};
    // Close-on-exec: no program the process starts gets either end.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the signals keep their default action: they end the program at once
    }
    caught_read_fd.store(ends[0]);
    caught_write_fd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = note_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : quit_signal_numbers) {
        sigaction(number, &action, nullptr);
    }
}

}  // namespace

void catch_quit_signals() {
    std::call_once(handler_installed, install_handler);
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : quit_signal_numbers) {
        sigaddset(&signals, number);
    }
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_quit_signal) {
    catch_quit_signals();
    const int caught_fd = caught_read_fd.load();
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (caught_fd < 0 || stop_fd_ < 0) {
        return;
    }
    thread_ = std::thread([this, caught_fd, on_quit_signal = std::move(on_quit_signal)] {
        pthread_setname_np(pthread_self(), "yelt-signals");
        for (;;) {
            pollfd fds[2] = {{caught_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            unsigned char number = 0;
            while (read(caught_fd, &number, 1) == 1) {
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
    if (stop_fd_ >= 0) {
        close(stop_fd_);
    }
}

}  // namespace yelt::window
