/*
 * Routes interface calls through the shared command table, which also tells how a command runs.
 */
#include "app/invoke_handler.hpp"

#include "app/program_commands.hpp"

namespace yelt::app {

bool invoke_handler(window::Invoke& call) {
    return program_commands().dispatch(call);
}

bool runs_at_once(std::string_view command) {
    const CommandEntry* entry = program_commands().find(command);
    // An unknown name has no entry and gives false.
    return entry != nullptr && entry->mode() == RunMode::at_once;
}

}  // namespace yelt::app
