// Writes the script the window layer injects into its own pages, with the key given as the
// first argument, so that a script engine of the test's own can run it.
#include <cstdio>

#include "window/webkitgtk/webkit_bridge.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: print_bridge_script <key>\n", stderr);
        return 2;
    }
    const std::string script = yelt::window::gtk::bridge_script(argv[1]);
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
