#pragma once

#include "app/command_table.hpp"

namespace yelt::app {

// The program's own commands that have a body, built once. A command named by the interface
// but missing here is answered "Command {} not found" by the window layer.
const CommandTable& program_commands();

}  // namespace yelt::app
