// Measures how quickly a window's program answers the X server's ping (_NET_WM_PING, which GTK
// answers on its window thread), for end-to-end checks that the window thread is never held.
//   window_ping <window id> <seconds> <interval ms>
// Pings the window for <seconds>, one ping every <interval ms>, and prints
// "pings <n> p99 <ms> ms slowest <ms> ms": how many were sent, the time within which 99 in 100 of
// them were answered, and the slowest (an unanswered ping counts with the time waited for it).
// When the window goes (unmapped or destroyed) the pings stop there, the one it left unanswered
// counting with the time it waited until then, and the line ends with " window gone".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Answer { answered, timed_out, window_gone };

// A ping sent to a window that has just been destroyed is an X error (BadWindow), which Xlib's
// default handler would end this program for; the window's going is seen in its events.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

bool window_went(const XEvent& event, Window window) {
    return (event.type == UnmapNotify && event.xunmap.window == window) ||
           (event.type == DestroyNotify && event.xdestroywindow.window == window);
}

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Waits for the answer to ping `serial` until `deadline`, or until the window goes.
Answer wait_for_answer(Display* display, Window window, Atom ping, long serial,
                       Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                event.xclient.data.l[1] == serial) {
                return Answer::answered;
            }
            if (window_went(event, window)) {
                return Answer::window_gone;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
    }
    return Answer::timed_out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: window_ping <window id> <seconds> <interval ms>\n", stderr);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const auto run_for = std::chrono::seconds(std::atoi(argv[2]));
    const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
    std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("window_ping: no display\n", stderr);
        return 2;
    }
    const Window root = DefaultRootWindow(display.get());
    // GTK sends the answer to the root window for the window manager; there is none here, so
    // this program listens in its place. The same mask shows a top-level window unmapped or
    // destroyed.
    XSetErrorHandler(ignore_error);
    XSelectInput(display.get(), root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display.get(), "_NET_WM_PING", False);

    long pings = 0;
    bool gone = false;
    std::vector<Clock::duration> took;
    const auto end = Clock::now() + run_for;
    while (!gone && Clock::now() < end) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = ++pings;  // the timestamp slot, which the answer carries back
        event.xclient.data.l[2] = static_cast<long>(window);
        const auto sent = Clock::now();
        XSendEvent(display.get(), window, False, NoEventMask, &event);
        XFlush(display.get());
        gone = wait_for_answer(display.get(), window, ping, pings,
                               sent + std::chrono::seconds(30)) == Answer::window_gone;
        took.push_back(Clock::now() - sent);
        if (!gone) {
            std::this_thread::sleep_for(interval);
        }
    }
    std::sort(took.begin(), took.end());
    // The nearest-rank 99th percentile: the smallest time that 99 in 100 pings did not exceed.
    const auto rank = (took.size() * 99 + 99) / 100;
    const auto p99 = took.empty() ? Clock::duration{} : took[rank - 1];
    const auto slowest = took.empty() ? Clock::duration{} : took.back();
    const auto ms = [](Clock::duration span) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    };
    std::printf("pings %ld p99 %lld ms slowest %lld ms%s\n", pings, ms(p99), ms(slowest),
                gone ? " window gone" : "");
    return 0;
}
