#include "app/invoke_handler.hpp"

#include "app/program_commands.hpp"

namespace yelt::app {

bool invoke_handler(window::Invoke& call) {
    return program_commands().dispatch(call);
}

}  // namespace yelt::app
