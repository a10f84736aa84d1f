#include "app/run_app.hpp"
#include "window/signal_watcher.hpp"

int main() {
    // First of all, so that a quit signal that comes while the program starts waits for the
    // window layer instead of ending the program.
    yelt::window::catch_quit_signals();
    yelt::app::run_app();
}
