// Loaded by WebKit into each web process of the program. A logout stops every process of the
// session with SIGTERM, and Ctrl-C in a terminal sends SIGINT to the whole process group; a web
// process that took the default action would end before its page had flushed its work through
// the program's quit handshake. The program itself turns those signals into that handshake, and
// the web process ends when the program does (WebKit ends it once the program's connection
// closes), so here they are caught and do nothing.
//
// Caught rather than ignored or blocked: a caught signal returns to its default action when a
// process executes a new program, so whatever the web process starts gets the quit signals as
// the system gives them.

#include <signal.h>
#include <webkit2/webkit-web-extension.h>

#include <initializer_list>
#include <type_traits>

namespace {

extern "C" void leave_quit_to_the_program(int) {}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    struct sigaction action {};
    action.sa_handler = leave_quit_to_the_program;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
}

static_assert(std::is_same_v<decltype(&webkit_web_extension_initialize),
                             WebKitWebExtensionInitializeFunction>);
