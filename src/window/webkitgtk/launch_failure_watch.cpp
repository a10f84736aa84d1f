#include "window/webkitgtk/launch_failure_watch.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace yelt::window::gtk {
namespace {

// WebKit logs from the library without a log domain of its own.
constexpr const char* webkit_domain = nullptr;
constexpr std::chrono::milliseconds quit_signal_grace{1000};
constexpr auto fatal_levels =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

void on_fatal_error(const gchar* domain, GLogLevelFlags level, const gchar* message,
                    gpointer watch) {
    static_cast<const LaunchFailureWatch*>(watch)->fatal_error(domain, level, message);
}

}  // namespace

LaunchFailureWatch::LaunchFailureWatch(std::function<bool()> ending, std::function<void()> on_end)
    : ending_(std::move(ending)), on_end_(std::move(on_end)) {
    handler_id_ = g_log_set_handler(webkit_domain, fatal_levels, &on_fatal_error, this);
}

LaunchFailureWatch::~LaunchFailureWatch() {
    g_log_remove_handler(webkit_domain, handler_id_);
}

void LaunchFailureWatch::fatal_error(const char* domain, int level, const char* message) const {
    const auto flags = static_cast<GLogLevelFlags>(level);
    if ((flags & G_LOG_LEVEL_ERROR) != 0 && (flags & G_LOG_FLAG_RECURSION) == 0 && ending_soon()) {
        std::fprintf(stderr, "Yelt: %s (while quitting; the quit goes on)\n",
                     message != nullptr ? message : "a fatal error");
        try {
            on_end_();
        } catch (...) {
            // The process ends either way; nothing may stop it from ending.
        }
        _exit(0);
    }
    // GLib's own report, which ends the process for an error (as GLib does once this returns).
    g_log_default_handler(domain, flags, message, nullptr);
}

bool LaunchFailureWatch::ending_soon() const {
    // A logout signals the program and WebKit's processes at about the same moment, in no set
    // order: the program's own quit signal may still be on its way to the watcher that notes it.
    const auto deadline = std::chrono::steady_clock::now() + quit_signal_grace;
    while (!ending_()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace yelt::window::gtk
