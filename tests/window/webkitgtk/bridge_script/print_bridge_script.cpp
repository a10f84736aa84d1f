// Writes one of the scripts the window layer injects into its own pages, so that a script engine
// of the test's own can run it: `page` for the page's world, `channel <key>` for the bridge's own
// world, with the key given.
#include <cstdio>
#include <string_view>

#include "window/webkitgtk/webkit_bridge.hpp"

int main(int argc, char** argv) {
    std::string script;
    if (argc == 2 && std::string_view(argv[1]) == "page") {
        script = yelt::window::gtk::page_bridge_script();
    } else if (argc == 3 && std::string_view(argv[1]) == "channel") {
        script = yelt::window::gtk::channel_bridge_script(argv[2]);
    } else {
        std::fputs("usage: print_bridge_script page | channel <key>\n", stderr);
        return 2;
    }
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
