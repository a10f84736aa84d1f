#include "app/quit.hpp"

#include "app/save_store_drain.hpp"
#include "config/editions.hpp"
#include "original_save/save_store.hpp"

namespace yelt::app {

void on_run_event(const window::AppHandle& app, window::RunEvent& event) {
    switch (event.kind()) {
        case window::RunEvent::Kind::ExitRequested:
            if (event.code() || config::is_sandbox(app.config().identifier) ||
                !app.get_window("main")) {
                return;
            }
            event.prevent_exit();
            (void)app.emit(quit_requested_event, Json(nullptr));
            return;
        case window::RunEvent::Kind::Exit:
            drain_save_store(app, *app.state<original_save::ExportSaves>().store);
            drain_save_store(app, *app.state<original_save::OriginalSaves>().store);
            return;
        case window::RunEvent::Kind::Ready:
            return;
    }
}

}  // namespace yelt::app
