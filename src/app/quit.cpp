#include "app/quit.hpp"

#include "app/save_store_drain.hpp"
#include "config/editions.hpp"
#include "original_save/store/save_store.hpp"
#include "window/app_config.hpp"
#include "window/window.hpp"

namespace yelt::app {
namespace {

constexpr std::string_view main_window = window::main_window_label;

// The final exit: ExportSaves first, then OriginalSaves.
void drain_at_exit(const window::AppHandle& app, bool abrupt) {
    auto& exports = *app.state<original_save::ExportSaves>().store;
    auto& originals = *app.state<original_save::OriginalSaves>().store;
    if (abrupt) {
        drain_save_store_without_waiting(app, exports);
        drain_save_store_without_waiting(app, originals);
    } else {
        drain_save_store(app, exports);
        drain_save_store(app, originals);
    }
}

}  // namespace

void on_run_event(const window::AppHandle& app, window::RunEvent& event) {
    switch (event.kind()) {
        case window::RunEvent::Kind::ExitRequested: {
            if (event.code() || config::is_sandbox(app.config().identifier)) {
                return;
            }
            // Only a page that will answer is waited for, however long it then takes: main's
            // page must listen for the request. A page that has not subscribed yet (still
            // loading), one the window has left for another, and one whose process has ended hold
            // no subscription, and none of them would ever call finish_quit.
            if (!app.get_window(main_window) ||
                !app.event_listeners().listens(main_window, quit_requested_event)) {
                return;
            }
            event.prevent_exit();
            (void)app.emit(quit_requested_event, Json(nullptr));
            return;
        }
        case window::RunEvent::Kind::PageEnded:
            // The exit held for main's page goes ahead now that the page cannot answer (its
            // process ended, or another page's load committed in main and replaced it), as an
            // exit request made after this point would. A load that does not commit (a refused
            // download, an answer without a document, an address that never answers) leaves the
            // page there, and the exit waits for it.
            if (event.label() == main_window && event.exit_held()) {
                app.exit(0);
            }
            return;
        case window::RunEvent::Kind::Exit:
            drain_at_exit(app, event.abrupt());
            return;
        case window::RunEvent::Kind::Ready:
            return;
    }
}

}  // namespace yelt::app
