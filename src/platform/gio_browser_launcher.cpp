#include "platform/gio_browser_launcher.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>

#include <memory>

namespace yelt::platform {
namespace {

// Runs in the browser's process between fork and exec, so it makes async-signal-safe calls only.
// A new process takes the signal mask of the thread that starts it, whichever thread calls the
// launcher, and the ignored signals of the process (GLib puts these three back itself today);
// the browser must be able to end on the quit signals as any program does.
extern "C" void start_with_quit_signals_at_default(gpointer) {
    sigset_t quit;
    sigemptyset(&quit);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int number : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&quit, number);
        sigaction(number, &default_action, nullptr);
    }
    sigprocmask(SIG_UNBLOCK, &quit, nullptr);
}

}  // namespace

std::expected<void, std::string> GioBrowserLauncher::open(std::string_view url) {
    const std::string address(url);
    GError* raw_error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(address.c_str()), &g_free);
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> handler(
        scheme ? g_app_info_get_default_for_uri_scheme(scheme.get()) : nullptr,
        [](gpointer object) { g_object_unref(object); });
    gboolean launched = FALSE;
    if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
        // What g_app_info_launch_default_for_uri does for a desktop entry, with the quit signals
        // put back in the new process.
        GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
        launched = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
            start_with_quit_signals_at_default, nullptr, nullptr, nullptr, &raw_error);
    } else {
        // No desktop entry of ours to start (a sandbox's portal, another kind of handler): GIO
        // finds the way itself.
        launched = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error);
    }
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
    if (!launched) {
        return std::unexpected(error ? std::string(error->message)
                                     : std::string("no handler could be started"));
    }
    return {};
}

}  // namespace yelt::platform
