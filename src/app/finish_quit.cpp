/*
 * Lets both save-store drains return before requesting the exit, so shutdown is not requested
 * while either runs.
 */
#include "app/finish_quit.hpp"

#include "app/save_store_drain.hpp"

namespace yelt::app {

void finish_quit(const window::AppHandle& app, original_save::OriginalSaves& originals) {
    drain_save_store(app, *originals.store);
    drain_save_store(app, *app.state<original_save::ExportSaves>().store);
    app.exit(0);
}

}  // namespace yelt::app
