#include "app/program_commands.hpp"

#include "app/finish_quit.hpp"
#include "original_save/save_store.hpp"

namespace yelt::app {

// Each command is one entry: its name, how it runs (at_once on the delivering thread, task on
// the runtime), its body and the arguments the body takes, in order (command_arguments.hpp).
// The ten at-once commands are purge_workspaces, export_text, export_binary,
// write_original_save, finish_original_save, abort_original_save, write_export_save,
// finish_export_save, abandon_export_save and finish_quit; every other command is a task.
const CommandTable& program_commands() {
    static const CommandTable table({
        at_once("finish_quit", finish_quit, app_handle, managed<original_save::OriginalSaves>),
    });
    return table;
}

}  // namespace yelt::app
